/*
 * Builds a real folder tree on disk and runs the wiki commands on it: listing, scanning, reading
 * by relative or absolute path, and the pick dialogs. The `WikiFolder` fixture writes the same
 * tree before each of its tests, and a test adds its own files or links on top. Texts outside the
 * wiki carry the word SECRET, so a leak shows up by searching the whole answer. Listing works on
 * names alone, while scanning and reading also open the files and can fail on their content.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "bridge/command_error.h"
#include "rag/wiki_files.h"
#include "rag_fixture.h"

using namespace quorvel;
using quorvel::testing::RagCore;
using quorvel::testing::TempDir;
namespace fs = std::filesystem;

namespace {

using quorvel::testing::write_file;

// Keeps order and duplicates, so a comparison with the result also checks the order of the answer.
std::vector<std::string> paths_of(const Json& files) {
    std::vector<std::string> out;
    for (const auto& f : files) out.push_back(f["relative_path"].get<std::string>());
    return out;
}

using Strings = std::vector<std::string>;

// A wiki folder beside an outside folder that holds a secret note.
struct WikiFolder : ::testing::Test {
    RagCore core;
    // Declared before `wiki` and `outside`, whose initialisers call `temp.path()`; members are
    // initialised in the order they are declared.
    TempDir temp{"quorvel-wiki"};
    fs::path wiki = temp.path() / "wiki";
    fs::path outside = temp.path() / "outside";

    // Six of these entries count as wiki files. The extension matches in either case, as in
    // `Plan.MD`, and a dot folder such as `.obsidian` is entered. Files whose own name starts with
    // a dot, other extensions including `.markdown`, the folder `dir.md` and both links are left
    // out.
    void SetUp() override {
        write_file(outside / "secret.md", "SECRET outside the wiki");
        write_file(wiki / "Plan.MD", "# Plan");
        write_file(wiki / "notes" / "a.md", "note a");
        write_file(wiki / ".hidden.md", "hidden");
        write_file(wiki / "readme.txt", "text");
        write_file(wiki / "b.markdown", "markdown");
        write_file(wiki / ".obsidian" / "x.md", "settings note");
        write_file(wiki / "a.md", "top a");
        write_file(wiki / "a" / "b.md", "a/b");
        write_file(wiki / "B.md", "capital B");
        write_file(wiki / ".md", "no name");
        fs::create_directories(wiki / "dir.md");
        fs::create_symlink(wiki / "notes" / "a.md", wiki / "link.md");
        fs::create_symlink(outside, wiki / "linked");
    }

    Answer call(const std::string& name, Json args) { return core.call(name, std::move(args)); }
};

}  // namespace

TEST_F(WikiFolder, ListsWikiFilesSortedByBytesWithoutLinks) {
    Answer a = call("list_wiki_folder_paths", {{"path", "  " + wiki.string() + "\n"}});
    ASSERT_TRUE(a.ok) << a.error;
    // Byte order puts '.' before capitals and capitals before small letters. `a.md` precedes
    // `a/b.md` because '.' (0x2E) is one less than '/' (0x2F), so sorting folder by folder would
    // give another order.
    EXPECT_EQ(a.value.get<Strings>(), (Strings{".obsidian/x.md", "B.md", "Plan.MD", "a.md", "a/b.md", "notes/a.md"}));

    a = call("list_wiki_folder_paths", {{"path", (wiki / "a.md").string()}});
    // A file given as the root and a root that does not exist get the same message.
    EXPECT_EQ(a.error, "Not a directory: " + (wiki / "a.md").string());
    a = call("scan_wiki_folder", {{"path", (wiki / "missing").string()}});
    EXPECT_EQ(a.error, "Not a directory: " + (wiki / "missing").string());
    a = call("list_wiki_folder_paths", Json::object());
    EXPECT_EQ(a.error,
              "invalid args `path` for command `list_wiki_folder_paths`: command list_wiki_folder_paths missing required "
              "key path");
}

TEST_F(WikiFolder, RootThatIsALinkIsFollowed) {
    fs::create_symlink(wiki, temp.path() / "wiki-link");
    Answer a = call("list_wiki_folder_paths", {{"path", (temp.path() / "wiki-link").string()}});
    ASSERT_TRUE(a.ok) << a.error;
    // The same six files as through the real path: only links below the root are passed over, not
    // the root itself.
    EXPECT_EQ(a.value.size(), 6u);
}

TEST_F(WikiFolder, ScanSkipsBlankFilesAndFailsOnTextThatIsNotUtf8) {
    write_file(wiki / "empty.md", "");
    // U+3000 is the ideographic space, so blank means white space in the Unicode sense, not just
    // ASCII.
    write_file(wiki / "blank.md", "  \n\t\r\n \u3000");
    Answer list = call("list_wiki_folder_paths", {{"path", wiki.string()}});
    // The listing does not look at content, so both blank files are added to the six. The scan
    // below leaves them out.
    EXPECT_EQ(list.value.size(), 8u);
    Answer a = call("scan_wiki_folder", {{"path", wiki.string()}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(paths_of(a.value), (Strings{".obsidian/x.md", "B.md", "Plan.MD", "a.md", "a/b.md", "notes/a.md"}));
    // Comparing the dumped text fixes the order of the two keys as well as their values.
    EXPECT_EQ(a.value[0].dump(), R"({"relative_path":".obsidian/x.md","content":"settings note"})");

    write_file(wiki / "notes" / "bad.md", std::string("ok \xff\xfe bytes"));
    a = call("scan_wiki_folder", {{"path", wiki.string()}});
    // One file that is not UTF-8 fails the whole scan, and the files that were read well are not
    // returned.
    EXPECT_EQ(a.error, "Failed to read notes/bad.md: stream did not contain valid UTF-8");
}

TEST_F(WikiFolder, ContentIsReturnedAsOnDisk) {
    // Starts with a UTF-8 byte order mark and has CR LF endings and outer spaces, all of which a
    // text-mode read or a trim would change.
    write_file(wiki / "crlf.md", "\xEF\xBB\xBF  line one\r\nline two  \r\n");
    Answer a = call("read_wiki_files", {{"path", wiki.string()}, {"relativePaths", {"crlf.md"}}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value[0]["content"], "\xEF\xBB\xBF  line one\r\nline two  \r\n");
}

TEST_F(WikiFolder, ReadsGivenPathsInOrderAndSkipsMissingOnes) {
    // Backslashes in a relative path count as separators, so the first and third entries name the
    // same file and both are answered. The missing file, the two other extensions and the folder
    // are passed over without an error, leaving three of seven.
    Answer a = call("read_wiki_files",
                    {{"path", " " + wiki.string()}, {"relativePaths", {"notes\\a.md", "gone.md", "notes/a.md", "readme.txt",
                                                                       "b.markdown", "dir.md", "link.md"}}});
    ASSERT_TRUE(a.ok) << a.error;
    // A link that stays inside the folder is followed.
    EXPECT_EQ(paths_of(a.value), (Strings{"notes/a.md", "notes/a.md", "link.md"}));
    EXPECT_EQ(a.value[2]["content"], "note a");

    a = call("read_wiki_files", {{"path", (temp.path() / "nowhere").string()}, {"relativePaths", {"a.md"}}});
    ASSERT_TRUE(a.ok) << a.error;
    // A root that does not exist gives an empty answer here, unlike listing and scanning, which
    // report it.
    EXPECT_TRUE(a.value.empty());
}

TEST_F(WikiFolder, NothingOutsideTheFolderIsEverRead) {
    // Every way out of the folder that a relative path or a link can take.
    fs::create_symlink(outside / "secret.md", wiki / "out-link.md");
    fs::create_symlink("../outside/secret.md", wiki / "notes" / "out-relative.md");
    // With a link to the file system root inside the wiki, "root" followed by an absolute path
    // reaches any file unless links are checked as well as names.
    fs::create_symlink("/", wiki / "root");
    write_file(temp.path() / "sibling.md", "SECRET sibling");
    const std::string abs = (outside / "secret.md").string();
    // Covers parent steps with both separators, absolute and drive paths, and links to files and
    // folders. The last entry is 22 bytes long with a NUL after "a.md": a C file call would end
    // the path there and open the real `a.md`, yet the answer must be empty.
    const Strings escapes = {"../outside/secret.md",
                             "notes/../../outside/secret.md",
                             "..\\outside\\secret.md",
                             "notes\\..\\..\\outside\\secret.md",
                             abs,
                             "\\" + abs.substr(1),
                             "C:\\outside\\secret.md",
                             "c:/outside/secret.md",
                             "out-link.md",
                             "notes/out-relative.md",
                             "linked/secret.md",
                             "root" + abs,
                             "../sibling.md",
                             std::string("a.md\0/../../sibling.md", 22)};
    for (const auto& path : escapes) {
        Answer a = call("read_wiki_files", {{"path", wiki.string()}, {"relativePaths", {path}}});
        // A path that leads out is skipped like a missing file; the call itself still succeeds.
        ASSERT_TRUE(a.ok) << path << ": " << a.error;
        EXPECT_TRUE(a.value.empty()) << path << " read " << a.value.dump();
    }
    // The walk neither lists nor reads through links.
    Answer scan = call("scan_wiki_folder", {{"path", wiki.string()}});
    ASSERT_TRUE(scan.ok) << scan.error;
    // Searches the whole answer, so a leak is found under whatever path it was reported.
    EXPECT_EQ(scan.value.dump().find("SECRET"), std::string::npos);
}

TEST_F(WikiFolder, LinkSwappedInAfterListingIsNotFollowedOut) {
    write_file(wiki / "swap.md", "inside");
    write_file(wiki / "sub" / "secret.md", "inside too");
    Answer list = call("list_wiki_folder_paths", {{"path", wiki.string()}});
    ASSERT_TRUE(list.ok);
    const Strings listed = list.value.get<Strings>();
    // Both files must be listed first, otherwise their absence after the swap would prove nothing.
    ASSERT_NE(std::find(listed.begin(), listed.end(), "swap.md"), listed.end());
    ASSERT_NE(std::find(listed.begin(), listed.end(), "sub/secret.md"), listed.end());

    // Between the listing and the reading, a file and a folder become links out.
    fs::remove(wiki / "swap.md");
    fs::create_symlink(outside / "secret.md", wiki / "swap.md");
    fs::remove_all(wiki / "sub");
    // `outside` holds a file of the same name, so the listed path `sub/secret.md` still leads to
    // an existing file, now through a linked parent. Checking only the last part of the path would
    // miss this.
    fs::create_symlink(outside, wiki / "sub");

    // Reads exactly what was listed before the swap, so each path has to be checked again at the
    // time of reading.
    Answer a = call("read_wiki_files", {{"path", wiki.string()}, {"relativePaths", listed}});
    ASSERT_TRUE(a.ok) << a.error;
    const Strings read = paths_of(a.value);
    EXPECT_EQ(std::find(read.begin(), read.end(), "swap.md"), read.end());
    EXPECT_EQ(std::find(read.begin(), read.end(), "sub/secret.md"), read.end());
    EXPECT_EQ(a.value.dump().find("SECRET"), std::string::npos);
}

TEST_F(WikiFolder, NamesThatAreNotUtf8) {
    write_file(wiki / "bad\xff.md", "not listed: its name is not UTF-8");
    write_file(wiki / "dir\xfe" / "in.md", "listed under a replaced name");
    Answer a = call("list_wiki_folder_paths", {{"path", wiki.string()}});
    ASSERT_TRUE(a.ok) << a.error;
    const Strings listed = a.value.get<Strings>();
    // The byte 0xFE in the folder name comes back as EF BF BD, the UTF-8 form of U+FFFD. The
    // listed path therefore differs from the name on disk.
    EXPECT_NE(std::find(listed.begin(), listed.end(), "dir\xEF\xBF\xBD/in.md"), listed.end());
    for (const auto& p : listed) EXPECT_EQ(p.find("bad"), std::string::npos) << p;
}

TEST_F(WikiFolder, AbsolutePathsAreReadAsGiven) {
    write_file(temp.path() / "picked" / "plan.md", "plan");
    write_file(temp.path() / "picked" / "back\\slash.md", "backslash");
    write_file(temp.path() / "picked" / "b.markdown", "markdown");
    write_file(temp.path() / "picked" / "blank.md", " \n");
    const std::string plan = (temp.path() / "picked" / "plan.md").string();
    const std::string back = (temp.path() / "picked" / "back\\slash.md").string();
    // Of six entries two are answered. The empty path, the `.markdown` file, the blank file and
    // the missing one are skipped, and white space around a path is trimmed.
    Answer a = call("read_wiki_files_absolute",
                    {{"paths", {"", "  " + plan + " ", (temp.path() / "picked" / "b.markdown").string(),
                                (temp.path() / "picked" / "blank.md").string(), (temp.path() / "gone.md").string(), back}}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.value.size(), 2u);
    EXPECT_EQ(a.value[0]["relative_path"], plan);
    EXPECT_EQ(a.value[0]["content"], "plan");
    // The file on disk has a backslash in its name. It is opened under that name, but the path in
    // the answer has a slash instead.
    EXPECT_EQ(a.value[1]["relative_path"], (temp.path() / "picked" / "back/slash.md").string());

    // 0xC3 opens a two-byte sequence, and 0x28 cannot continue it.
    write_file(temp.path() / "picked" / "bad.md", "\xc3\x28");
    const std::string bad = (temp.path() / "picked" / "bad.md").string();
    a = call("read_wiki_files_absolute", {{"paths", {plan, bad}}});
    // The good file given first does not save the call: the error replaces the whole answer.
    EXPECT_EQ(a.error, "Failed to read " + bad + ": stream did not contain valid UTF-8");
}

TEST_F(WikiFolder, UnreadableEntriesAreSkippedOrReported) {
    // As another user: a folder that cannot be listed is skipped by the
    // walk; a listed file that cannot be read fails the read with the
    // system's text. (Root reads everything, so the check runs as "nobody".)
    write_file(wiki / "locked" / "inside.md", "locked away");
    write_file(wiki / "noread.md", "no read permission");
    // The other user must be able to pass through the temporary folder to reach the wiki, so group
    // and others get read and execute rights on it.
    fs::permissions(temp.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(wiki / "locked", fs::perms::owner_all);
    // Listing needs rights on the folder, not on the file, so this name is still listed while
    // opening the file fails.
    fs::permissions(wiki / "noread.md", fs::perms::owner_write);
    // Runs `fn` in a forked child under another user id and brings its result back through a pipe.
    // Only the returned text crosses over, so `fn` must turn exceptions into text, and a gtest
    // check made inside it would be lost with the child.
    auto as_other_user = [&](auto fn) -> std::string {
        if (::geteuid() != 0) return fn();
        int fds[2];
        if (::pipe(fds) != 0) return "pipe failed";
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(fds[0]);
            // The group is changed first, since after `setuid` gives up root the process may no
            // longer change it.
            std::string out = (::setgid(65534) == 0 && ::setuid(65534) == 0) ? fn() : "setuid failed";
            (void)!::write(fds[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(fds[1]);
        std::string out;
        char buffer[4096];
        // Reading ends at 0, which comes once every write end is closed, so the parent has to
        // close its own copy first. Reading before `waitpid` keeps a child with much output from
        // blocking on a full pipe.
        for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<size_t>(n));
        ::close(fds[0]);
        ::waitpid(pid, nullptr, 0);
        return out;
    };
    const std::string listed = as_other_user([&] {
        try {
            std::string all;
            // The `;` after each path lets the check below match the end of a name and not just a
            // prefix.
            for (const auto& p : rag::list_wiki_folder_paths(wiki.string())) all += p + ";";
            return all;
        } catch (const std::exception& e) {
            return std::string("error: ") + e.what();
        }
    });
    EXPECT_EQ(listed.find("locked/"), std::string::npos) << listed;
    EXPECT_NE(listed.find("notes/a.md;"), std::string::npos) << listed;
    const std::string read = as_other_user([&] {
        try {
            // The readable file comes first, so the failure must come from the second path and
            // discard what was already read.
            rag::read_wiki_files(wiki.string(), {"notes/a.md", "noread.md"});
            return std::string("read");
        } catch (const CommandError& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(read, "Failed to read noread.md: Permission denied");
}

TEST(WikiDialogs, PickCommandsUseTheHostsDialogs) {
    RagCore core;
    Answer a = core.call("pick_wiki_folder");
    ASSERT_TRUE(a.ok);
    // With no folder picked the answer is null, whereas picking no files below gives an empty
    // array.
    EXPECT_TRUE(a.value.is_null());
    core.host.picked_folder = "/home/me/notes";
    EXPECT_EQ(core.call("pick_wiki_folder").value, "/home/me/notes");

    a = core.call("pick_wiki_markdown_files");
    EXPECT_EQ(a.value, Json::array());
    core.host.picked_files = {"/b/x.md", "/a/y.markdown"};
    // The files keep the order the host gave them, with `/b` before `/a`; they are not sorted.
    EXPECT_EQ(core.call("pick_wiki_markdown_files").value.dump(), R"(["/b/x.md","/a/y.markdown"])");
    // One entry for each of the four calls. The file dialog's entry joins its title, filter name
    // and extensions with `|`.
    EXPECT_EQ(core.host.dialogs, (Strings{"Choose wiki folder", "Choose wiki folder",
                                          "Choose markdown files|Markdown|md,markdown",
                                          "Choose markdown files|Markdown|md,markdown"}));
}
