/*
 * Checks how folder notifications become `wiki-folder-changed` events. The `FakeWatch` tests hand
 * in notifications themselves and hold the settle sleep with `SteppedSleep`, so they start a
 * watch, deliver, wait until it sleeps, release it, and then read the event. The last test repeats
 * the main cases with real files and waits in real time. In both, the payloads recorded in
 * `core.events` are what is compared.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

#include "rag/wiki_watch.h"
#include "rag_fixture.h"

using namespace quorvel;
using namespace std::chrono_literals;
using quorvel::platform::FolderChangeKind;
using quorvel::platform::FolderNotification;
using quorvel::testing::RagCore;
using quorvel::testing::TempDir;
namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

namespace {

using quorvel::testing::write_file;

// The watch thread's settle sleep, driven by the test: each sleep is
// recorded and lasts until the test releases it.
class SteppedSleep {
public:
    // Called on the watch thread. The n-th sleep returns once n releases have been made, so a
    // release that comes early is counted and not lost. The result is false only after `quit()`.
    bool sleep(std::chrono::milliseconds d) {
        std::unique_lock lock(mutex_);
        // Recorded before the wait, so `wait_sleeping` can see a sleep that is still being held.
        slept_.push_back(d);
        cv_.notify_all();
        cv_.wait(lock, [&] { return released_ >= slept_.size() || quit_; });
        return !quit_;
    }
    // Gives up after 10 seconds and returns false, so a sleep that never comes fails the test
    // instead of hanging it.
    bool wait_sleeping(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, 10s, [&] { return slept_.size() >= count; });
    }
    void release() {
        std::lock_guard lock(mutex_);
        ++released_;
        cv_.notify_all();
    }
    // Stays in force: the sleep being held and any later one return false at once.
    void quit() {
        std::lock_guard lock(mutex_);
        quit_ = true;
        cv_.notify_all();
    }
    std::vector<std::chrono::milliseconds> slept() {
        std::lock_guard lock(mutex_);
        return slept_;
    }

private:
    // Guards the durations, the release count and the quit flag, which the test and the watch
    // thread both use.
    std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<std::chrono::milliseconds> slept_;
    std::size_t released_ = 0;
    bool quit_ = false;
};

// Leaves the error text unset; a test that needs one fills in the notification itself.
FolderNotification note(FolderChangeKind kind, std::vector<fs::path> paths) {
    FolderNotification n;
    n.kind = kind;
    n.paths = std::move(paths);
    return n;
}

struct FakeWatch : ::testing::Test {
    RagCore core;
    TempDir temp{"quorvel-watch"};
    fs::path wiki = temp.path() / "wiki";
    SteppedSleep sleep;

    void SetUp() override {
        write_file(wiki / "a.md", "a");
        write_file(wiki / "b.md", "b");
        write_file(wiki / "notes" / "c.md", "c");
        write_file(wiki / "readme.txt", "t");
        write_file(wiki / ".hidden.md", "h");
        // Installed before any watch starts, so even the first settle wait is under the test's
        // control.
        core.state().watch.set_sleep([this](std::chrono::milliseconds d) { return sleep.sleep(d); });
    }
    void TearDown() override {
        // Lets go of a watch thread still held in `sleep()` before the watch is shut down. The
        // fixture's `sleep` is destroyed before `core`, so the thread must be done with it by the
        // end of this method.
        sleep.quit();
        core.state().watch.shutdown();
    }
    Answer start(const std::string& path) { return core.call("start_wiki_folder_watch", {{"path", path}}); }
};

}  // namespace

TEST_F(FakeWatch, BurstBecomesOneEventAfterItSettles) {
    ASSERT_TRUE(start(wiki.string()).ok);
    ASSERT_TRUE(core.watchers.deliver(note(FolderChangeKind::Create, {wiki / "b.md"})));
    // Makes sure the first window is open, so the next four notifications are found in the queue
    // and do not open windows of their own.
    ASSERT_TRUE(sleep.wait_sleeping(1));
    // Queued while the first settles: each one found adds a short wait.
    core.watchers.deliver(note(FolderChangeKind::Modify, {wiki / "notes" / "c.md", wiki / "a.md"}));
    core.watchers.deliver(note(FolderChangeKind::Remove, {wiki / "gone.md"}));
    core.watchers.deliver(note(FolderChangeKind::Modify, {wiki / "b.md"}));
    FolderNotification error;
    error.kind = FolderChangeKind::Error;
    error.error = "overflow";
    core.watchers.deliver(error);
    // Each release lets the watch find one queued notification and start the next short wait.
    // After the fifth release the queue is empty, so there is no further sleep to wait for.
    for (std::size_t i = 1; i <= 5; ++i) {
        sleep.release();
        if (i < 5) ASSERT_TRUE(sleep.wait_sleeping(i + 1));
    }
    ASSERT_TRUE(core.events.wait_for(rag::kWikiFolderChangedEvent, 1, 10000));
    // The paths are sorted, and `b.md` appears once although it was notified twice. The removed
    // file and the error lengthen the burst but add no path.
    EXPECT_EQ(core.events.payloads(rag::kWikiFolderChangedEvent)[0].dump(),
              R"({"paths":["a.md","b.md","notes/c.md"]})");
    // 750 ms for the first notification and 100 ms for each of the four found after it.
    EXPECT_EQ(sleep.slept(), (std::vector<std::chrono::milliseconds>{750ms, 100ms, 100ms, 100ms, 100ms}));
}

TEST_F(FakeWatch, NotificationsWithoutWikiFilesOpenNoWindow) {
    ASSERT_TRUE(start(wiki.string()).ok);
    // A removal, an access, a folder, a hidden note, a text file, a path
    // outside the folder, a file that is gone again, and an error.
    write_file(temp.path() / "outside.md", "o");
    core.watchers.deliver(note(FolderChangeKind::Remove, {wiki / "a.md"}));
    core.watchers.deliver(note(FolderChangeKind::Access, {wiki / "a.md"}));
    core.watchers.deliver(note(FolderChangeKind::Create, {wiki / "notes"}));
    core.watchers.deliver(note(FolderChangeKind::Modify, {wiki / ".hidden.md", wiki / "readme.txt"}));
    core.watchers.deliver(note(FolderChangeKind::Create, {temp.path() / "outside.md", wiki / "vanished.md"}));
    core.watchers.deliver(note(FolderChangeKind::Error, {}));
    // Then one that counts: the window opens for it alone.
    core.watchers.deliver(note(FolderChangeKind::Modify, {wiki / "a.md"}));
    ASSERT_TRUE(sleep.wait_sleeping(1));
    sleep.release();
    ASSERT_TRUE(core.events.wait_for(rag::kWikiFolderChangedEvent, 1, 10000));
    EXPECT_EQ(core.events.payloads(rag::kWikiFolderChangedEvent)[0].dump(), R"({"paths":["a.md"]})");
    // The earlier notifications were queued ahead of this one, so a single sleep shows that none
    // of them opened a window.
    EXPECT_EQ(sleep.slept().size(), 1u);
}

TEST_F(FakeWatch, StartAndStopFollowTheCommandRules) {
    // Spaces around the folder: the trimmed folder is watched and paths are
    // relative to it.
    ASSERT_TRUE(start("  " + wiki.string() + " \t").ok);
    EXPECT_EQ(core.watchers.watched(), (std::vector<fs::path>{wiki}));
    core.watchers.deliver(note(FolderChangeKind::Create, {wiki / "notes" / "c.md"}));
    ASSERT_TRUE(sleep.wait_sleeping(1));
    sleep.release();
    ASSERT_TRUE(core.events.wait_for(rag::kWikiFolderChangedEvent, 1, 10000));
    EXPECT_EQ(core.events.payloads(rag::kWikiFolderChangedEvent)[0]["paths"][0], "notes/c.md");

    // A file is no folder; the running watch stays.
    Answer a = start((wiki / "a.md").string());
    EXPECT_EQ(a.error, "Not a directory: " + (wiki / "a.md").string());
    // The folder is checked before the running watch is touched, so a bad path does not end it.
    EXPECT_EQ(core.watchers.live(), 1);

    // A second folder replaces the first.
    ASSERT_TRUE(start((wiki / "notes").string()).ok);
    // Still one live watcher, so the old one was dropped and not left running beside the new one.
    EXPECT_EQ(core.watchers.live(), 1);
    EXPECT_EQ(core.watchers.watched().back(), wiki / "notes");

    // Failures leave nothing watched.
    core.watchers.fail_watch("watch refused");
    a = start(wiki.string());
    EXPECT_EQ(a.error, "Failed to watch " + wiki.string() + ": watch refused");
    // Unlike a path that is no folder, a failure while setting up the watch also ends the one that
    // was running.
    EXPECT_EQ(core.watchers.live(), 0);
    // Cleared so that the next start can fail only at creating the watcher.
    core.watchers.fail_watch(std::nullopt);
    core.watchers.fail_create("no watcher");
    a = start(wiki.string());
    EXPECT_EQ(a.error, "Failed to create folder watcher: no watcher");
    EXPECT_EQ(core.watchers.live(), 0);

    // Stopping with nothing watched answers null.
    a = core.call("stop_wiki_folder_watch");
    ASSERT_TRUE(a.ok);
    EXPECT_TRUE(a.value.is_null());
}

TEST_F(FakeWatch, BurstSettlingWhenTheWatchStopsIsStillReported) {
    ASSERT_TRUE(start(wiki.string()).ok);
    core.watchers.deliver(note(FolderChangeKind::Modify, {wiki / "a.md"}));
    ASSERT_TRUE(sleep.wait_sleeping(1));
    ASSERT_TRUE(core.call("stop_wiki_folder_watch").ok);
    // Stopping takes effect at once, while the burst is still held in its settle sleep.
    EXPECT_EQ(core.watchers.live(), 0);
    // With no watcher left the notification is not accepted, so `b.md` cannot join the burst that
    // is still settling.
    EXPECT_FALSE(core.watchers.deliver(note(FolderChangeKind::Modify, {wiki / "b.md"})));
    sleep.release();
    ASSERT_TRUE(core.events.wait_for(rag::kWikiFolderChangedEvent, 1, 10000));
    EXPECT_EQ(core.events.payloads(rag::kWikiFolderChangedEvent)[0].dump(), R"({"paths":["a.md"]})");
}

// ----------------------------------------------------------- real inotify

namespace {

// Waits until some "wiki-folder-changed" event lists `path`.
bool wait_for_path(EventRecorder& events, const std::string& path, std::chrono::milliseconds timeout = 15s) {
    // The steady clock keeps the deadline right even if the system time is changed during the
    // wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        for (const Json& p : events.payloads(rag::kWikiFolderChangedEvent))
            for (const Json& x : p["paths"])
                if (x == path) return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Looks once without waiting, so a false result means something only after a later change has
// already been reported.
bool any_event_lists(EventRecorder& events, const std::string& path) {
    for (const Json& p : events.payloads(rag::kWikiFolderChangedEvent))
        for (const Json& x : p["paths"])
            if (x == path) return true;
    return false;
}

}  // namespace

TEST(InotifyWatch, CreatedChangedDeletedAndNewFoldersAreReported) {
    // Passing `true` gives the core the real watcher, so the events below come from actual file
    // changes.
    RagCore core(true);
    TempDir temp{"quorvel-inotify"};
    const fs::path wiki = temp.path() / "wiki";
    write_file(wiki / "old" / "keep.md", "keep");
    ASSERT_TRUE(core.call("start_wiki_folder_watch", {{"path", wiki.string()}}).ok);

    // Created.
    write_file(wiki / "new.md", "first");
    ASSERT_TRUE(wait_for_path(core.events, "new.md"));
    // Cleared between steps, since `wait_for_path` accepts any recorded event and an earlier one
    // could satisfy a later wait.
    core.events.clear();
    // Changed, in a folder that existed at the start.
    write_file(wiki / "old" / "keep.md", " more", std::ios::app);
    ASSERT_TRUE(wait_for_path(core.events, "old/keep.md"));
    core.events.clear();
    // Deleted: nothing is reported for it.
    fs::remove(wiki / "new.md");
    write_file(wiki / "after.md", "after");
    ASSERT_TRUE(wait_for_path(core.events, "after.md"));
    // `after.md` was written after the removal, so its event shows that the watch had got past the
    // removal.
    EXPECT_FALSE(any_event_lists(core.events, "new.md"));
    core.events.clear();
    // A folder created later, with a note written at once.
    fs::create_directories(wiki / "sub" / "deeper");
    // An inotify watch covers one folder and not those below it. A note written before the new
    // folder is watched raises no event of its own, so it has to be found by looking into the
    // folder.
    write_file(wiki / "sub" / "deeper" / "n.md", "n");
    ASSERT_TRUE(wait_for_path(core.events, "sub/deeper/n.md"));
    // ... and watched from then on.
    core.events.clear();
    write_file(wiki / "sub" / "deeper" / "n.md", "changed");
    ASSERT_TRUE(wait_for_path(core.events, "sub/deeper/n.md"));
    // A folder moved in with its notes; a rename reports the new name.
    write_file(temp.path() / "elsewhere" / "x.md", "x");
    // The move is a single change to the folder itself, with none for `x.md`, so the notes inside
    // must be looked up.
    fs::rename(temp.path() / "elsewhere", wiki / "moved");
    ASSERT_TRUE(wait_for_path(core.events, "moved/x.md"));
    fs::rename(wiki / "after.md", wiki / "renamed.md");
    ASSERT_TRUE(wait_for_path(core.events, "renamed.md"));

    // After a stop nothing more is reported.
    ASSERT_TRUE(core.call("stop_wiki_folder_watch").ok);
    core.events.clear();
    write_file(wiki / "stopped.md", "s");
    // Two seconds is well beyond the 750 ms settle time, so a watch that was still running would
    // have reported the file by then.
    EXPECT_FALSE(wait_for_path(core.events, "stopped.md", 2s));
}
