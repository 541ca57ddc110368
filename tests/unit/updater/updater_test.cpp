#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "standin/standin.h"
#include "support/fake_window_host.h"
#include "updater/minisign.h"
#include "updater/updater.h"

using namespace quorvel;
using quorvel::testing::Response;
using quorvel::testing::Standin;
namespace fs = std::filesystem;

namespace {

std::string slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// A package signed with a fresh key by the minisign tool.
struct SignedPackage {
    // The package is kept as raw bytes; key and signature are the base64 of the tool's whole
    // files, the form used here for the configured key and the feed's signature.
    std::string package, pubkey_b64, signature_b64;
};

std::optional<SignedPackage> make_signed(const std::string& package) {
    if (std::system("command -v minisign >/dev/null 2>&1") != 0) return std::nullopt;
    // The process id separates parallel test processes, the random number separates calls within
    // one process: the download test signs twice.
    auto dir = fs::temp_directory_path() / ("updater-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()));
    fs::create_directories(dir);
    std::ofstream(dir / "pkg", std::ios::binary) << package;
    std::string cmd = "cd '" + dir.string() +
                      "' && minisign -G -W -p pub -s sec >/dev/null 2>&1 && minisign -S -s sec -m pkg >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::nullopt;
    SignedPackage s{package, updater::base64_encode(slurp(dir / "pub")), updater::base64_encode(slurp(dir / "pkg.minisig"))};
    // Everything needed is already in the strings, so the directory can go before the result is
    // returned.
    fs::remove_all(dir);
    return s;
}

// Declaration order matters: the context is built from the runtime and the windows, and the
// recorder from the context's events.
struct UpdaterFixture : ::testing::Test {
    TaskRuntime runtime;
    quorvel::testing::FakeWindowHost windows;
    AppContext ctx{runtime, windows, AppPaths::under(fs::temp_directory_path() / "updater-test")};
    EventRecorder events{ctx.events};
    Standin standin;

    void SetUp() override {
        ::unsetenv("QUORVEL_UPDATE_ENDPOINT");
        ::unsetenv("QUORVEL_UPDATE_PUBKEY");
        // The variables are cleared before this because the environment belongs to the whole
        // process, and a value set outside would otherwise reach the test. feed_args sets them
        // only after this registration.
        updater::register_commands(ctx);
    }
    // Points the updater's configuration at the stand-in; the page's arguments carry no feed or key.
    Json feed_args(const std::string& pubkey) {
        ::setenv("QUORVEL_UPDATE_ENDPOINT", (standin.base_url() + "/api/update").c_str(), 1);
        ::setenv("QUORVEL_UPDATE_PUBKEY", pubkey.c_str(), 1);
        // The address and key returned here are decoys, so a check that finds the release shows
        // that the page's values were not used.
        return Json{{"endpoints", {"http://127.0.0.1:1/ignored"}}, {"pubkey", "ignored"}};
    }
    void TearDown() override {
        ::unsetenv("QUORVEL_UPDATE_ENDPOINT");
        ::unsetenv("QUORVEL_UPDATE_PUBKEY");
    }
    // Calling this again replaces the earlier answer, which lets one test move from a newer
    // release to the current one. The package address is only named here; a test that downloads
    // has to script it separately.
    void serve_feed(const std::string& version, const std::string& signature) {
        standin.script("GET", "/api/update",
                       Response::json(200, {{"version", version},
                                            {"notes", "Faster answers"},
                                            {"pub_date", "2026-12-01T10:00:00Z"},
                                            {"platforms",
                                             {{"linux-x86_64",
                                               {{"url", standin.base_url() + "/downloads/pkg"}, {"signature", signature}}}}}}));
    }
};

}  // namespace

TEST(UpdaterFeed, VersionsCompareAsReleases) {
    struct Case {
        const char *a, *b;
        int expected;
    };
    // Parts compare as numbers, so 0.1.9 is below 0.1.30 because 9 is less than 30, where a text
    // comparison would say the opposite. A leading v and a build suffix do not count, a missing
    // part equals zero, and a pre-release sorts below its release.
    for (auto c : std::vector<Case>{{"0.1.30", "0.1.30", 0}, {"0.1.31", "0.1.30", 1}, {"0.1.9", "0.1.30", -1},
                                    {"v0.2.0", "0.1.30", 1}, {"0.2.0-beta.1", "0.2.0", -1}, {"1.0", "1.0.0", 0},
                                    {"0.2.0+build.5", "0.2.0", 0}})
        EXPECT_EQ(updater::compare_versions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
}

TEST(UpdaterFeed, MalformedFeedsGiveReadableErrors) {
    struct Case {
        std::string body, error;
    };
    // An array is valid JSON but gets the same error as broken text, since a feed must be an
    // object. The last two cases name 9.0.0, newer than the 0.1.30 passed in, so that parsing goes
    // on to the package.
    std::vector<Case> cases = {
        {"<html>", "Failed to check for updates: the feed is not JSON"},
        {"[]", "Failed to check for updates: the feed is not JSON"},
        {R"({"notes":"x"})", "Failed to check for updates: the feed names no version"},
        {R"({"version":7})", "Failed to check for updates: the feed's \"version\" is not a text"},
        {R"({"version":"9.0.0","platforms":{"windows-x86_64":{}}})",
         "Failed to check for updates: the feed has no package for this platform"},
        {R"({"version":"9.0.0","url":"https://x/p"})", "Failed to check for updates: the package is not signed"},
    };
    for (const auto& c : cases) {
        try {
            updater::parse_feed(c.body, "0.1.30");
            ADD_FAILURE() << "no error for " << c.body;
        } catch (const CommandError& e) {
            EXPECT_EQ(std::string(e.what()), c.error) << c.body;
        }
    }
    // The running version is not an error: the result is empty although the feed is complete.
    EXPECT_FALSE(updater::parse_feed(R"({"version":"0.1.30","url":"u","signature":"s"})", "0.1.30"));
}

TEST_F(UpdaterFixture, CheckOffersANewerSignedReleaseAndNothingElse) {
    auto s = make_signed("new build");
    if (!s) GTEST_SKIP() << "minisign tool not available";
    serve_feed("0.2.0", s->signature_b64);
    auto a = ctx.commands.call("plugin:updater|check", feed_args(s->pubkey_b64));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value["version"], "0.2.0");
    EXPECT_EQ(a.value["currentVersion"], "0.1.30");
    EXPECT_EQ(a.value["body"], "Faster answers");
    // This number is the handle that the download test passes back as an argument.
    EXPECT_TRUE(a.value["rid"].is_number_integer());

    serve_feed("0.1.30", s->signature_b64);
    a = ctx.commands.call("plugin:updater|check", feed_args(s->pubkey_b64));
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_TRUE(a.value.is_null());

    // Status 204 is the server's way of saying that there is no update, so it gives null just like
    // a feed with the current version. Status 500 below is an error instead.
    standin.script("GET", "/api/update", Response::text(204, ""));
    EXPECT_TRUE(ctx.commands.call("plugin:updater|check", feed_args(s->pubkey_b64)).value.is_null());

    standin.script("GET", "/api/update", Response::json(500, {{"error", "down"}}));
    a = ctx.commands.call("plugin:updater|check", feed_args(s->pubkey_b64));
    EXPECT_EQ(a.error, "Failed to check for updates: the server answered with status 500");

    // Nothing configured: the check fails instead of fetching anything, whatever the page passes.
    ::unsetenv("QUORVEL_UPDATE_ENDPOINT");
    ::unsetenv("QUORVEL_UPDATE_PUBKEY");
    a = ctx.commands.call("plugin:updater|check", Json{{"endpoints", {standin.base_url() + "/api/update"}}});
    EXPECT_EQ(a.error, "Failed to check for updates: no update address is configured");
}

TEST_F(UpdaterFixture, DownloadVerifiesTheSignatureAndNeverInstalls) {
    // Each call makes its own key, so the two results hold the same bytes and differ only in who
    // signed them.
    auto good = make_signed(std::string(100000, 'p'));
    auto other = make_signed(std::string(100000, 'p'));  // same bytes, a foreign key
    if (!good || !other) GTEST_SKIP() << "minisign tool not available";
    standin.script("GET", "/downloads/pkg", Response::text(200, good->package, "application/octet-stream"));

    // Correctly signed: downloaded with progress, verified, kept; install is refused on this platform.
    serve_feed("0.2.0", good->signature_b64);
    auto check = ctx.commands.call("plugin:updater|check", feed_args(good->pubkey_b64));
    ASSERT_TRUE(check.ok) << check.error;
    Json args = feed_args(good->pubkey_b64);
    args["rid"] = check.value["rid"];
    auto a = ctx.commands.call("plugin:updater|download", args);
    EXPECT_TRUE(a.ok) << a.error;
    auto progress = events.payloads(updater::kDownloadEvent);
    // At least three events: one Started, one or more Progress and one Finished.
    ASSERT_GE(progress.size(), 3u);
    EXPECT_EQ(progress.front()["event"], "Started");
    EXPECT_EQ(progress.front()["data"]["contentLength"], 100000);
    EXPECT_EQ(progress.back()["event"], "Finished");
    std::size_t total = 0;
    // How the download is split into chunks is not fixed, so only the sum is checked, and it must
    // equal the announced 100000 bytes.
    for (const auto& p : progress)
        if (p["event"] == "Progress") total += p["data"]["chunkLength"].get<std::size_t>();
    EXPECT_EQ(total, 100000u);
    // Install is refused even with the handle of a package that was just downloaded and verified,
    // and the combined command ends with the same error.
    EXPECT_EQ(ctx.commands.call("plugin:updater|install", args).error, updater::kInstallUnsupported);
    EXPECT_EQ(ctx.commands.call("plugin:updater|download_and_install", args).error, updater::kInstallUnsupported);

    // Signed by another key, or changed on the way: refused.
    serve_feed("0.2.0", other->signature_b64);
    // No rid is passed and no check is made first, so download has to work from the feed as it is
    // served now.
    a = ctx.commands.call("plugin:updater|download", feed_args(good->pubkey_b64));
    EXPECT_EQ(a.error, "Failed to verify the update: the signature was made with another key");
    serve_feed("0.2.0", good->signature_b64);
    // 99999 letters and one X make the same 100000 bytes as the signed package, so a length check
    // could not notice the change; only the signature can.
    standin.script("GET", "/downloads/pkg", Response::text(200, std::string(99999, 'p') + "X", "application/octet-stream"));
    a = ctx.commands.call("plugin:updater|download", feed_args(good->pubkey_b64));
    EXPECT_EQ(a.error, "Failed to verify the update: the signature does not match the downloaded file");

    // A feed pointing at a local file is never fetched.
    standin.script("GET", "/api/update",
                   Response::json(200, {{"version", "0.2.0"}, {"url", "file:///etc/passwd"}, {"signature", good->signature_b64}}));
    // The feed carries the signature of a correctly signed package, so the refusal rests on the
    // scheme of the address alone.
    a = ctx.commands.call("plugin:updater|download", feed_args(good->pubkey_b64));
    EXPECT_EQ(a.error, "Invalid update package address: only http and https are allowed");
}
