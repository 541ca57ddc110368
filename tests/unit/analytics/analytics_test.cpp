/*
 * Checks the analytics configuration command against environment variables, and the installation
 * id against the file that stores it. Each test works in its own temporary folder, and the first
 * clears its variables at both ends because they belong to the whole process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "analytics/analytics.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

using namespace quorvel;

TEST(Analytics, NoKeyMeansNoConfigAndTheEnvironmentCanSetOne) {
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost host;
    quorvel::testing::TempDir dir("analytics");
    AppContext ctx(runtime, host, AppPaths::under(dir.path()));
    analytics::register_commands(ctx);

    ::unsetenv("QUORVEL_ANALYTICS_KEY");
    ::unsetenv("QUORVEL_ANALYTICS_HOST");
    EXPECT_EQ(ctx.commands.call("plugin:posthog|get_config", Json::object()).value.dump(),
              R"({"apiKey":null,"apiHost":null,"options":null})");
    ::setenv("QUORVEL_ANALYTICS_KEY", "phc_test", 1);
    ::setenv("QUORVEL_ANALYTICS_HOST", "https://collect.example", 1);
    // The command was registered before the variables were set, so this passes only if they are
    // read after registration.
    EXPECT_EQ(ctx.commands.call("plugin:posthog|get_config", Json::object()).value.dump(),
              R"({"apiKey":"phc_test","apiHost":"https://collect.example","options":null})");
    ::unsetenv("QUORVEL_ANALYTICS_KEY");
    ::unsetenv("QUORVEL_ANALYTICS_HOST");
}

TEST(Analytics, TheInstallationIdIsMadeOnceKeptPrivateAndRemadeWhenBroken) {
    quorvel::testing::TempDir dir("analytics");
    auto folder = dir.path() / "local";
    std::string first = analytics::installation_id(folder);
    EXPECT_EQ(first.size(), 36u);
    // In the 36-character UUID text form, index 14 opens the third group and holds the version
    // digit.
    EXPECT_EQ(first[14], '4');
    EXPECT_EQ(analytics::installation_id(folder), first);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "analytics_id").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ofstream(folder / "analytics_id") << "not an id\n";
    std::string second = analytics::installation_id(folder);
    EXPECT_NE(second, first);
    // A repeated call shows that the replacement was stored, too.
    EXPECT_EQ(analytics::installation_id(folder), second);
}
