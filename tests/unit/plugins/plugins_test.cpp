/*
 * Drives the desktop plugin commands (autostart, opening links, revealing files, logging) through
 * the command registry and checks the results on disk, in a fake opener or in the log file. The
 * fixture points XDG_CONFIG_HOME at a temp folder and registers the commands with the fake opener,
 * so a command's effects can be read back from `root` or from `opener->opened()`. Path lookup,
 * Exec quoting and the URL check are called directly, without the fixture. Environment variables
 * are shared by the whole process, so tests that change them save the old values first and put
 * them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "platform/fake/fake_opener.h"
#include "plugins/plugins.h"
#include "support/fake_window_host.h"

namespace quorvel::plugins {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string rather than an error, so a failed read shows
// up as a failed comparison in the caller.
std::string read_file(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PluginsFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. The tests of one
        // process share the path, so the folder is emptied first.
        root = fs::temp_directory_path() / ("quorvel-plugins-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        // The value is copied into a string because the pointer from getenv may stop being valid
        // once setenv changes the variable. The optional keeps "unset" apart from "set but empty".
        saved_config = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
        saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
        register_commands(ctx, PluginOptions{opener, std::nullopt});
    }
    void TearDown() override {
        restore("XDG_CONFIG_HOME", saved_config);
        restore("HOME", saved_home);
        fs::remove_all(root);
    }
    // An empty optional means the variable did not exist before the test, so it is removed again
    // instead of being left behind as an empty string.
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) ::setenv(name, value->c_str(), 1);
        else ::unsetenv(name);
    }
    Answer call(const std::string& name, Json args = Json::object()) { return ctx.commands.call(name, std::move(args)); }

    fs::path root;
    std::optional<std::string> saved_config, saved_home;
    TaskRuntime runtime;
    testing::FakeWindowHost host;
    // Built from `runtime` and `host`, so it has to stay declared after them: members are
    // constructed in declaration order.
    AppContext ctx{runtime, host, AppPaths::under("/tmp/quorvel-plugins-test")};
    std::shared_ptr<platform::fake::FakeOpener> opener = std::make_shared<platform::fake::FakeOpener>();
};

TEST_F(PluginsFixture, AutostartEntryIsCreatedQueriedAndRemoved) {
    const fs::path entry = root / "config" / "autostart" / "quorvel.desktop";
    // `root` was just created and holds no config folder yet, so a missing folder has to read as
    // "off" and not as an error.
    EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);

    auto on = call("plugin:autostart|enable");
    ASSERT_TRUE(on.ok) << on.error;
    ASSERT_TRUE(fs::is_regular_file(entry));
    auto text = read_file(entry);
    EXPECT_NE(text.find("[Desktop Entry]\n"), std::string::npos);
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);
    // The running program, quoted, with no extra arguments.
    EXPECT_NE(text.find("\nExec=\"" + current_executable().string() + "\"\n"), std::string::npos) << text;
    EXPECT_EQ(call("plugin:autostart|is_enabled").value, true);
    ASSERT_TRUE(call("plugin:autostart|enable").ok);  // again: replaced, still one file
    // Enabling twice must leave no `.tmp` sibling next to the entry.
    EXPECT_FALSE(fs::exists(entry.string() + ".tmp"));

    ASSERT_TRUE(call("plugin:autostart|disable").ok);
    EXPECT_FALSE(fs::exists(entry));
    EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
    EXPECT_TRUE(call("plugin:autostart|disable").ok);  // nothing to remove is fine
}

TEST_F(PluginsFixture, AutostartEntryMarkedHiddenCountsAsOff) {
    ASSERT_TRUE(call("plugin:autostart|enable").ok);
    // Appends to the entry that enable wrote, so the file still exists and still has its Exec
    // line. Being enabled therefore depends on the content, not just on the file being there.
    std::ofstream(root / "config" / "autostart" / "quorvel.desktop", std::ios::app) << "Hidden=true\n";
    EXPECT_EQ(call("plugin:autostart|is_enabled").value, false);
}

// Runs without the fixture and changes both variables itself, hence its own save and restore. The
// steps go down the lookup order: an absolute XDG_CONFIG_HOME, then HOME with `.config`, then no
// path at all.
TEST(AutostartPathTest, ConfigFolderFromTheEnvironment) {
    auto saved_config = std::getenv("XDG_CONFIG_HOME") ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME")) : std::nullopt;
    auto saved_home = std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    ::setenv("HOME", "/home/u", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    EXPECT_EQ(autostart_entry_path(), fs::path("/cfg/autostart/quorvel.desktop"));
    ::setenv("XDG_CONFIG_HOME", "relative/cfg", 1);  // not absolute: ignored
    EXPECT_EQ(autostart_entry_path(), fs::path("/home/u/.config/autostart/quorvel.desktop"));
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(autostart_entry_path(), fs::path("/home/u/.config/autostart/quorvel.desktop"));
    EXPECT_NO_THROW(start_autostart());
    ::unsetenv("HOME");
    // With neither variable usable there is no path to give, and the lookup says so with an empty
    // optional, while start_autostart below turns the same state into an exception.
    EXPECT_FALSE(autostart_entry_path().has_value());
    // Start-up reports this and goes on.
    try {
        start_autostart();
        ADD_FAILURE() << "start_autostart without a config folder";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "cannot find the user's config folder (neither XDG_CONFIG_HOME nor HOME is set)");
    }
    // Both variables are unset by now, so one that was unset before the test needs no step here.
    if (saved_config) ::setenv("XDG_CONFIG_HOME", saved_config->c_str(), 1);
    if (saved_home) ::setenv("HOME", saved_home->c_str(), 1);
}

// Two layers of escaping add up. Inside the quotes a dollar sign, backtick, double quote or
// backslash gets a backslash, and then the desktop file's string rules double each backslash. So
// `a$b` becomes `a\$b` and then `a\\$b`, and a single backslash ends up as four. A percent sign is
// doubled because a lone one starts a field code. A newline becomes a backslash and an n, which
// keeps the value on one line. Spaces and single quotes stay as they are inside the quotes.
TEST(AutostartPathTest, ExecArgumentQuoting) {
    const std::pair<const char*, const char*> cases[] = {
        {"/usr/bin/quorvel", "\"/usr/bin/quorvel\""},
        {"/opt/My App/quorvel", "\"/opt/My App/quorvel\""},
        {"/opt/a$b/q", "\"/opt/a\\\\$b/q\""},
        {"/opt/a\"b/q", "\"/opt/a\\\\\"b/q\""},
        {"/opt/a`b/q", "\"/opt/a\\\\`b/q\""},
        {"/opt/a\\b/q", "\"/opt/a\\\\\\\\b/q\""},
        {"/opt/100%/q", "\"/opt/100%%/q\""},
        {"/opt/a\nb/q", "\"/opt/a\\nb/q\""},
        {"/opt/it's/q", "\"/opt/it's/q\""},
    };
    for (const auto& [path, exec] : cases) EXPECT_EQ(desktop_exec_argument(path), exec) << path;
}

TEST(UrlAllowListTest, OnlyWebMailAndPhoneLinks) {
    const std::pair<const char*, bool> cases[] = {
        {"https://example.com", true},
        {"http://example.com/a?b=c#d", true},
        {"HTTPS://Example.com/pricing", true},
        {"https://user@example.com/", true},
        {"https://example.com:8443/x", true},
        {"mailto:help@example.com", true},
        {"tel:+15551234", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"ms-settings:privacy-screen", false},
        {"ftp://example.com", false},
        {"https://", false},
        {"https:///path", false},
        {"http:example.com", false},
        {"https://@/", false},
        {"mailto:", false},
        {"", false},
        {" https://example.com", false},
        {"example.com", false},
        {"-https://example.com", false},
    };
    for (const auto& [url, ok] : cases) {
        if (ok)
            EXPECT_NO_THROW(check_openable_url(url)) << url;
        else
            EXPECT_THROW(check_openable_url(url), CommandError) << url;
    }
    try {
        // This refusal leaves the URL out of its message, while the refusal of a scheme further
        // down repeats it.
        check_openable_url("https://exa\nmple.com");
        ADD_FAILURE();
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to open URL: the URL contains control characters");
    }
    try {
        check_openable_url("file:///etc/passwd");
        ADD_FAILURE();
    } catch (const CommandError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Failed to open URL: file:///etc/passwd is not allowed; only http, https, mailto and tel links can be opened");
    }
}

TEST_F(PluginsFixture, OpenUrlAndShellOpenUseTheDefaultHandler) {
    ASSERT_TRUE(call("plugin:opener|open_url", {{"url", "https://example.com/pricing"}}).ok);
    ASSERT_TRUE(call("plugin:shell|open", {{"path", "mailto:help@example.com"}}).ok);
    // Both commands end in the same opener, which keeps the targets in call order and unchanged.
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{"https://example.com/pricing", "mailto:help@example.com"}));

    auto file = call("plugin:opener|open_url", {{"url", "file:///etc/passwd"}});
    ASSERT_FALSE(file.ok);
    auto shell = call("plugin:shell|open", {{"path", "/usr/bin/xterm"}});
    ASSERT_FALSE(shell.ok);
    // The URL is one that is accepted above; the extra `with` argument alone makes the call fail,
    // instead of being dropped silently.
    auto with = call("plugin:opener|open_url", {{"url", "https://example.com"}, {"with", "/bin/sh"}});
    ASSERT_FALSE(with.ok);
    EXPECT_EQ(with.error, "Opening with a chosen program is not supported; the default handler is used");
    auto missing = call("plugin:opener|open_url");
    ASSERT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("invalid args `url`"), std::string::npos);
    // Still the two targets from the start: the four refused calls were turned away before they
    // reached the opener.
    EXPECT_EQ(opener->opened().size(), 2u);

    // Makes the fake fail from here on, to show that the command puts its own prefix before the
    // opener's text.
    opener->failure = "Failed to start xdg-open: No such file or directory";
    auto failed = call("plugin:opener|open_url", {{"url", "https://example.com"}});
    ASSERT_FALSE(failed.ok);
    EXPECT_EQ(failed.error, "Failed to open URL: Failed to start xdg-open: No such file or directory");
}

TEST_F(PluginsFixture, RevealOpensTheContainingFolder) {
    auto item = root / "notes.md";
    std::ofstream(item) << "x";
    ASSERT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"path", item.string()}}).ok);
    // The trailing slash must be dropped before the parent is taken. For `/tmp/x/`,
    // std::filesystem gives `/tmp/x` as the parent, but the expected folder is `/tmp`. This call
    // also uses the list form, `paths`, instead of `path`.
    ASSERT_TRUE(call("plugin:opener|reveal_item_in_dir", {{"paths", {root.string() + "/"}}}).ok);
    EXPECT_EQ(opener->opened(), (std::vector<std::string>{root.string(), root.parent_path().string()}));

    auto relative = call("plugin:opener|reveal_item_in_dir", {{"path", "notes.md"}});
    ASSERT_FALSE(relative.ok);
    EXPECT_EQ(relative.error, "Failed to reveal notes.md: the path is not absolute");
    auto missing = call("plugin:opener|reveal_item_in_dir", {{"path", (root / "nope").string()}});
    ASSERT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, "Failed to reveal " + (root / "nope").string() + ": no such file or folder");
}

TEST_F(PluginsFixture, LogCommandWritesIntoTheApplicationLog) {
    auto logs = root / "logs";
    app_log::init(logs);
    ASSERT_TRUE(call("plugin:log|log", {{"level", 3}, {"message", "overlay ready"}, {"location", "app.js:1"}}).ok);
    ASSERT_TRUE(call("plugin:log|log", {{"level", 2}, {"message", "debug detail"}}).ok);
    ASSERT_TRUE(call("plugin:log|log", {{"level", 5}, {"message", "render failed"}}).ok);
    auto bad = call("plugin:log|log", {{"level", 9}, {"message", "x"}});
    // Logging ends before the file is read back, so the checks below see the finished file.
    app_log::shutdown();
    ASSERT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "Failed to log: unknown level 9");
    auto text = read_file(logs / app_log::kLogFileName);
    EXPECT_NE(text.find("[webview][INFO] overlay ready"), std::string::npos) << text;
    EXPECT_NE(text.find("[webview][ERROR] render failed"), std::string::npos) << text;
    EXPECT_EQ(text.find("debug detail"), std::string::npos) << text;  // below the Info threshold
}

TEST_F(PluginsFixture, XdgOpenerPassesTheTargetAsOneArgument) {
    // A stand-in xdg-open on PATH records its arguments.
    auto bin = root / "bin";
    // PATH will hold just this folder, so a lookup of xdg-open can find nothing but the script
    // written here.
    fs::create_directories(bin);
    auto record = root / "args.txt";
    {
        // The inner scope closes the stream, which flushes the script, before anything tries to
        // run it.
        std::ofstream script(bin / "xdg-open");
        // Prints the argument count and then the arguments, each followed by a bar. The output
        // goes to a `.part` file that is then renamed, so `record` appears complete or not at all.
        // `mv` needs its full path because PATH no longer covers `/bin`.
        script << "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > \"" << record.string() << ".part\"\n/bin/mv \""
               << record.string() << ".part\" \"" << record.string() << "\"\n";
    }
    fs::permissions(bin / "xdg-open", fs::perms::owner_all);
    auto saved_path = std::string(std::getenv("PATH") ? std::getenv("PATH") : "");
    ::setenv("PATH", bin.c_str(), 1);
    // Hides the fixture's fake of the same name: from here on a real process is started.
    auto opener = platform::default_opener();
    const std::string tricky = "https://example.com/a b;$(touch pwned)'\"";
    EXPECT_NO_THROW(opener->open(tricky));
    // The script may still be running when open returns, so this polls for its result, for at most
    // about 200 × 10 ms = 2 seconds.
    for (int i = 0; i < 200 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // One argument, byte for byte: had a shell split the target at its space or semicolon, the
    // count or the text would differ.
    EXPECT_EQ(read_file(record), "1|" + tricky + "|");
    EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));

    ::setenv("PATH", (root / "empty").c_str(), 1);
    try {
        // The folder on PATH does not exist, so the program cannot be found. The failure to start
        // has to reach the caller as an exception, not get lost in a child process.
        opener->open("https://example.com");
        ADD_FAILURE() << "started a missing program";
    } catch (const platform::OpenError& e) {
        EXPECT_EQ(std::string(e.what()), "Failed to start xdg-open: No such file or directory");
    }
    ::setenv("PATH", saved_path.c_str(), 1);
}

}  // namespace
}  // namespace quorvel::plugins
