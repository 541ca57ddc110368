/*
 * Runs the application's start-up sequence against a fake window host and hooks that record their
 * calls. The fixture supplies a hidden main window and a private data folder; each test then
 * breaks one part and checks whether start-up goes on, skips a step or throws FatalStartupError.
 * What sets the cases apart is which failures are fatal: a missing main window or failing global
 * shortcuts end the start, while the dashboard, autostart, stealth and the warm-up do not. The
 * last test covers the large-stack runner by itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "app/app_context.h"
#include "shell/startup.h"
#include "support/fake_window_host.h"
#include "windows/windows.h"

using namespace quorvel;
using namespace quorvel::shell;
using quorvel::testing::FakeWindowHost;

namespace {

struct SetupFixture : ::testing::Test {
    // The process id keeps test processes running side by side apart. Tests within one process
    // share the path, which is why both constructor and destructor remove the folder.
    std::filesystem::path root = std::filesystem::temp_directory_path() / ("quorvel-setup-" + std::to_string(::getpid()));
    TaskRuntime rt;
    FakeWindowHost host;
    // Built from rt, host and root, so those three must stay declared above it: members are
    // initialised in declaration order.
    AppContext ctx{rt, host, AppPaths::under(root)};
    std::vector<std::string> calls;
    StartupHooks hooks;

    SetupFixture() {
        std::filesystem::remove_all(root);
        host.create(windows::main_window_options());
        // Hidden at first, so that a visible main window after app_setup proves that setup showed
        // it.
        host.window("main").visible = false;
        hooks.start_embedding_warmup = [this](AppContext&, const std::filesystem::path& p) {
            calls.push_back("warmup:" + p.filename().string());
        };
        hooks.start_autostart = [this](AppContext&) { calls.push_back("autostart"); };
        hooks.start_global_shortcuts = [this](AppContext&) { calls.push_back("shortcuts"); };
        hooks.shortcuts_setup = [this](AppContext&) { calls.push_back("shortcuts_setup"); };
        hooks.apply_initial_stealth = [this](AppContext& c, bool on) -> std::optional<std::string> {
            // Also notes whether the dashboard exists at this moment, which lets the order test
            // prove that it is created before stealth is applied.
            calls.push_back(std::string("stealth:") + (on ? "on" : "off") +
                            (c.windows.exists("dashboard") ? "+dashboard" : ""));
            return std::nullopt;
        };
    }
    ~SetupFixture() override { std::filesystem::remove_all(root); }
};

}  // namespace

TEST_F(SetupFixture, RunsEveryStepInOrder) {
    // The false argument is what reaches the stealth hook as its flag, hence "stealth:off" in the
    // expected list.
    app_setup(ctx, false, hooks);
    std::vector<std::string> expected = {"warmup:embedding-models", "autostart", "shortcuts", "shortcuts_setup",
                                         "stealth:off+dashboard"};
    EXPECT_EQ(calls, expected);
    EXPECT_TRUE(std::filesystem::is_directory(ctx.paths.local_data_dir / "embedding-models"));
    EXPECT_EQ(host.window("main").position.x, 660);
    EXPECT_EQ(host.window("main").position.y, 54);
    EXPECT_TRUE(host.window("main").visible);
    ASSERT_TRUE(host.exists("dashboard"));
    // Start-up creates the dashboard in advance but leaves it hidden.
    EXPECT_FALSE(host.window("dashboard").visible);
    EXPECT_EQ(host.window("dashboard").options.route, "/dashboard");
}

TEST_F(SetupFixture, NonFatalFailuresAreSkipped) {
    // Three kinds of failure at once: a hook that throws, a hook that returns an error text, and a
    // host that refuses to create a window. The main window already exists, so the create failure
    // hits just the dashboard.
    hooks.start_autostart = [](AppContext&) { throw std::runtime_error("no autostart"); };
    hooks.apply_initial_stealth = [](AppContext&, bool) -> std::optional<std::string> { return "refused"; };
    host.fail["create"] = true;
    ::testing::internal::CaptureStderr();
    EXPECT_NO_THROW(app_setup(ctx, true, hooks));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host.exists("dashboard"));
    EXPECT_TRUE(host.window("main").visible);
    for (const char* line : {"Failed to pre-create dashboard window on startup: create failed\n",
                             "Failed to initialize autostart plugin: no autostart\n",
                             "Failed to apply stealth mode: refused\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << " in:\n" << err;
}

TEST_F(SetupFixture, FatalFailures) {
    hooks.start_global_shortcuts = [](AppContext&) { throw std::runtime_error("no display"); };
    try {
        app_setup(ctx, true, hooks);
        // Without this a setup that returned normally would pass the test, since the text is
        // compared only in the catch block.
        FAIL();
    } catch (const FatalStartupError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to initialize global shortcut plugin: no display");
    }

    // A host without windows makes the main window step fail; the message shows that this too is
    // fatal.
    FakeWindowHost empty;
    AppContext bare(rt, empty, AppPaths::under(root));
    try {
        app_setup(bare, true, StartupHooks{});
        FAIL();
    } catch (const FatalStartupError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to setup main window: No window found");
    }
}

TEST_F(SetupFixture, AnUnusableCacheFolderSkipsTheWarmUp) {
    std::filesystem::create_directories(ctx.paths.local_data_dir);
    { std::ofstream(ctx.paths.local_data_dir / "embedding-models") << "a file in the way"; }
    app_setup(ctx, true, hooks);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "warmup:embedding-models"), 0);
    EXPECT_TRUE(host.exists("dashboard"));
}

TEST_F(SetupFixture, WithoutALocalDataFolderStartUpCompletesWithoutTheWarmUp) {
    AppPaths paths = AppPaths::under(root);
    // An empty path stands for a system without a local data folder. The autostart count below
    // shows that the hooks do run and that the warm-up alone is missing.
    paths.local_data_dir.clear();
    AppContext bare(rt, host, paths);
    app_setup(bare, true, hooks);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "warmup:embedding-models"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "autostart"), 1);
    EXPECT_TRUE(host.exists("dashboard"));
    EXPECT_TRUE(host.window("main").visible);
}

TEST(LargeStack, RunsOnAnEightMegabyteStackAndPassesErrorsOn) {
    bool ran = false;
    run_on_large_stack([&] {
        // Six of the eight megabytes, more than a one-megabyte stack could hold. Volatile keeps
        // the compiler from dropping the writes, and touching both ends makes the array really
        // span the stack.
        volatile char big[6 * 1024 * 1024];
        big[0] = 1;
        big[sizeof big - 1] = 2;
        ran = big[0] == 1;
    });
    // Read straight after the call, so the runner must not return before the function has
    // finished.
    EXPECT_TRUE(ran);
    EXPECT_THROW(run_on_large_stack([] { throw std::runtime_error("boom"); }), std::runtime_error);
}
