/*
 * Checks the flag that protects the app's windows from screen capture: how an environment value
 * sets it, how it is stored, and how the commands carry it to the windows. The parsing tests call
 * the functions directly. The fixture tests register a state with a chosen start value and
 * platform answer, then call the commands by name and look at the windows of a fake host. State
 * and commands must be registered before the first call. Where the platform offers no protection,
 * the stored flag stays off whatever was asked for.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "app/app_context.h"
#include "platform/fake/fake_capture_protection.h"
#include "stealth/stealth.h"
#include "support/fake_window_host.h"

namespace quorvel::stealth {
namespace {

using quorvel::testing::FakeWindowHost;

// An unset value is passed on as a null pointer and is not the same as an empty text: null gives
// no override, while "" counts as set and leaves the flag on.
struct EnvCase {
    std::optional<std::string> value;
    bool enabled;
    bool env_override;
};

TEST(StealthEnvTest, ValuesOfTheVariable) {
    // Surrounding space, Unicode space included, is trimmed and ASCII letter case ignored before
    // the text is compared. So " OFF " switches the flag off, while "disable" leaves it on but
    // still counts as an override. Bytes that are not valid UTF-8 give the same result as an unset
    // variable.
    const EnvCase cases[] = {
        {std::nullopt, true, false},
        {std::string(" OFF "), false, true},
        {std::string("0"), false, true},
        {std::string("No"), false, true},
        {std::string("FALSE"), false, true},
        {std::string("\toff\n"), false, true},
        {std::string("\xc2\xa0off\xe2\x80\x83"), false, true},  // no-break and em space trimmed
        {std::string(""), true, true},
        {std::string("1"), true, true},
        {std::string("disable"), true, true},
        {std::string("offf"), true, true},
        {std::string("o ff"), true, true},
        {std::string("\xc3\x96\x46\x46"), true, true},  // non-ASCII letter is not folded
        {std::string("off\xff"), true, false},            // not valid UTF-8: counts as unset
        {std::string("\xc0\xaf"), true, false},           // overlong form
    };
    for (const auto& c : cases) {
        auto got = stealth_from_env_value(c.value ? c.value->c_str() : nullptr);
        EXPECT_EQ(got.enabled, c.enabled) << (c.value ? *c.value : "<unset>");
        EXPECT_EQ(got.env_override, c.env_override) << (c.value ? *c.value : "<unset>");
    }
}

TEST(StealthEnvTest, ReadsTheProcessEnvironment) {
    ::setenv(kStealthEnvVar, " off ", 1);
    auto off = initial_stealth_enabled();
    ::unsetenv(kStealthEnvVar);
    // The second call has to see the removal, so the first reading must not be cached. Both
    // results are stored before the checks, by which time the variable is gone and cannot reach
    // later tests in this process.
    auto unset = initial_stealth_enabled();
    EXPECT_FALSE(off.enabled);
    EXPECT_TRUE(off.env_override);
    EXPECT_TRUE(unset.enabled);
    EXPECT_FALSE(unset.env_override);
}

class StealthFixture : public ::testing::Test {
protected:
    // Host and state get the same answer about support, because the state decides what the
    // commands do while the host enforces it. Nothing is applied to the windows here: they stay
    // unprotected until a test calls an apply function or a command.
    void start(InitialStealth initial, bool supported) {
        host.protection_supported = supported;
        host.add("main");
        host.add("dashboard");
        register_state(ctx, initial, supported);
        register_commands(ctx);
    }
    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }

    // The runtime and the host are declared before the context because its initializer uses both,
    // and members are built in declaration order.
    TaskRuntime runtime;
    FakeWindowHost host;
    AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-stealth-test")};
};

TEST_F(StealthFixture, ProtectingPlatformAppliesTheFlagToEveryWindow) {
    // The first value of the pair is the enabled flag, the second tells whether the environment
    // set it. An empty optional from apply_initial_stealth means that no window failed.
    start({true, false}, true);
    ASSERT_FALSE(apply_initial_stealth(ctx, true).has_value());
    EXPECT_TRUE(host.window("main").content_protected);
    EXPECT_TRUE(host.window("dashboard").content_protected);
    EXPECT_EQ(call("get_stealth_mode").value, true);
    EXPECT_EQ(call("is_stealth_env_override").value, false);

    auto off = call("set_stealth_mode", {{"enabled", false}});
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_TRUE(off.value.is_null());
    EXPECT_FALSE(host.window("main").content_protected);
    EXPECT_FALSE(host.window("dashboard").content_protected);
    EXPECT_EQ(call("get_stealth_mode").value, false);
    EXPECT_FALSE(read_stealth_enabled(ctx));

    // A selection layer opened meanwhile follows the next change too.
    host.add("capture-overlay-0");
    ASSERT_TRUE(call("set_stealth_mode", {{"enabled", true}}).ok);
    EXPECT_TRUE(host.window("capture-overlay-0").content_protected);
    EXPECT_TRUE(read_stealth_enabled(ctx));
}

TEST_F(StealthFixture, HardeningReappliesTheStoredFlag) {
    start({true, true}, true);
    host.add("late");  // created unprotected
    ASSERT_FALSE(host.window("late").content_protected);
    // The command takes no value and works from the stored flag, which is on, so it reaches a
    // window added after the start. The override mark does not stop it and is unchanged
    // afterwards.
    auto r = call("apply_macos_stealth_hardening");
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_TRUE(host.window("late").content_protected);
    EXPECT_EQ(call("is_stealth_env_override").value, true);
}

TEST_F(StealthFixture, RefusingWindowsGiveTheFirstFailureAndKeepTheNewFlag) {
    start({false, true}, true);
    host.fail["set_content_protected"] = true;
    auto r = call("set_stealth_mode", {{"enabled", true}});
    ASSERT_FALSE(r.ok);
    // Labels come in the host's order: dashboard before main.
    EXPECT_EQ(r.error, "Failed to set content protection on dashboard: set_content_protected failed");
    // The flag started as false and is stored as true although the windows refused it, so a caller
    // that gets an error must not assume that the old value still holds.
    EXPECT_EQ(call("get_stealth_mode").value, true);

    // A direct call hands the failure back as a text in the optional, where the command puts it in
    // the answer's error.
    auto startup = apply_stealth_mode(ctx, false);
    ASSERT_TRUE(startup.has_value());
    EXPECT_EQ(*startup, "Failed to set content protection on dashboard: set_content_protected failed");
}

TEST_F(StealthFixture, MissingOrWrongArgumentIsAnArgumentError) {
    start({true, false}, true);
    auto missing = call("set_stealth_mode");
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error,
              "invalid args `enabled` for command `set_stealth_mode`: command set_stealth_mode missing required key enabled");
    auto wrong = call("set_stealth_mode", {{"enabled", "yes"}});
    ASSERT_FALSE(wrong.ok);
    EXPECT_NE(wrong.error.find("invalid args `enabled`"), std::string::npos);
    // Neither refused call has changed the stored flag, which is still the value given at the
    // start.
    EXPECT_EQ(call("get_stealth_mode").value, true);
}

TEST_F(StealthFixture, PlatformWithoutProtectionNeverReportsItOn) {
    // The fake host throws on any protection call here, so a passing test
    // also shows that no window is touched.
    start({true, false}, false);
    // The state was registered with enabled set to true, but without platform support it is stored
    // as false, so both the command and the direct reader report it off.
    EXPECT_EQ(call("get_stealth_mode").value, false);
    EXPECT_FALSE(read_stealth_enabled(ctx));
    EXPECT_EQ(call("is_stealth_env_override").value, false);
    EXPECT_FALSE(apply_initial_stealth(ctx, true).has_value());

    auto on = call("set_stealth_mode", {{"enabled", true}});
    ASSERT_FALSE(on.ok);
    EXPECT_EQ(on.error, unsupported_protection_error());
    EXPECT_EQ(call("get_stealth_mode").value, false);
    EXPECT_FALSE(read_stealth_enabled(ctx));

    // Only switching on is an error here. Switching off and hardening succeed, so callers need not
    // ask about support before them.
    auto off = call("set_stealth_mode", {{"enabled", false}});
    ASSERT_TRUE(off.ok) << off.error;
    EXPECT_TRUE(call("apply_macos_stealth_hardening").ok);
    EXPECT_EQ(*apply_stealth_mode(ctx, true), unsupported_protection_error());
}

TEST_F(StealthFixture, EnvOverrideStillReportedWithoutProtection) {
    start({false, true}, false);
    // The override mark is kept apart from the flag, so the missing support that holds the flag
    // off leaves the mark alone.
    EXPECT_EQ(call("is_stealth_env_override").value, true);
    EXPECT_EQ(call("get_stealth_mode").value, false);
}

TEST(StealthRegisterTest, PlatformAnswerDecidesTheState) {
    ::unsetenv(kStealthEnvVar);
    // With the variable unset the wanted value is on, so the stored flag should equal the
    // platform's answer in both passes. The scoped object must exist before register_state asks
    // for that answer, and each pass builds its own context so that no state carries over.
    for (bool supported : {true, false}) {
        platform::fake::ScopedCaptureProtection platform(supported);
        TaskRuntime runtime;
        FakeWindowHost host;
        AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-stealth-test")};
        register_state(ctx);
        auto& s = ctx.state.get<StealthState>();
        EXPECT_EQ(s.protection_supported, supported);
        EXPECT_EQ(read_stealth_enabled(ctx), supported);
        EXPECT_FALSE(s.env_override);
    }
}

}  // namespace
}  // namespace quorvel::stealth
