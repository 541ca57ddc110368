/*
 * Reports changes to wiki files under one folder as events. start() creates a watcher that feeds a
 * queue and a thread that drains it, gathers a burst of paths and emits them. watcher_mutex_
 * guards the current watcher; threads_mutex_ guards the thread list, the done flags and the
 * shutdown flag. stop() drops the watcher and lets its thread finish alone, whereas shutdown()
 * wakes and joins the threads, which must happen before the members they use are destroyed.
 */
#include "rag/wiki_watch.h"

#include <algorithm>
#include <system_error>
#include <vector>

#include "bridge/command_error.h"
#include "rag/notification_queue.h"
#include "rag/wiki_paths.h"

namespace quorvel::rag {

namespace fs = std::filesystem;
using platform::FolderChangeKind;
using platform::FolderNotification;

namespace {

// Adds the notification's paths that name an existing wiki file below the
// root, in the relative form. Other kinds than creation and modification
// (removals, access, errors) add nothing.
void collect(const FolderNotification& n, const fs::path& root, std::vector<std::string>& out) {
    if (n.kind != FolderChangeKind::Create && n.kind != FolderChangeKind::Modify) return;
    for (const auto& path : n.paths) {
        std::error_code ec;
        if (!fs::is_regular_file(path, ec) || !is_wiki_markdown_file(path)) continue;
        if (auto relative = relative_wiki_path(root, path)) out.push_back(std::move(*relative));
    }
}

}  // namespace

WikiWatch::WikiWatch(EventBus& events, platform::FolderWatcherFactory factory)
    : events_(events), factory_(std::move(factory)) {}

WikiWatch::~WikiWatch() { shutdown(); }

void WikiWatch::start(const std::string& path) {
    const std::string root = trim_folder_argument(path);
    std::error_code ec;
    // Checked before stop(), so a bad path leaves the running watch untouched; a failure further
    // down leaves the old watch stopped.
    if (!fs::is_directory(root, ec)) throw CommandError("Not a directory: " + root);

    stop();

    auto queue = std::make_shared<NotificationQueue>();
    std::unique_ptr<platform::FolderWatcher> watcher;
    try {
        watcher = factory_(NotificationQueue::sender(queue));
    } catch (const std::exception& e) {
        throw CommandError(std::string("Failed to create folder watcher: ") + e.what());
    }
    try {
        watcher->watch_recursive(root);
    } catch (const std::exception& e) {
        throw CommandError("Failed to watch " + root + ": " + e.what());
    }
    try {
        std::lock_guard lock(watcher_mutex_);
        watcher_ = std::move(watcher);  // drops a watcher stored meanwhile
    } catch (const std::system_error& e) {
        throw CommandError(std::string("Watcher lock failed: ") + e.what());
    }

    try {
        std::lock_guard lock(threads_mutex_);
        reap_finished();
        // List nodes keep their address when others come or go, so the thread can hold a pointer
        // to its slot. The lock is held until the thread is stored, so it cannot mark itself done
        // before that.
        Thread& slot = threads_.emplace_back();
        slot.thread = std::thread([this, queue, root = fs::path(root), &slot] { run_thread(queue, root, &slot); });
    } catch (const std::system_error& e) {
        // Without its thread the watch would report nothing: undo it.
        {
            std::lock_guard lock(threads_mutex_);
            if (!threads_.empty() && !threads_.back().thread.joinable()) threads_.pop_back();
        }
        stop();
        throw CommandError(std::string("Failed to start the folder watch thread: ") + e.what());
    }
}

void WikiWatch::stop() {
    std::unique_ptr<platform::FolderWatcher> old;
    try {
        std::lock_guard lock(watcher_mutex_);
        // Moved out under the lock and destroyed after it, so a slow teardown does not hold the
        // lock.
        old = std::move(watcher_);
    } catch (const std::system_error& e) {
        throw CommandError(std::string("Watcher lock failed: ") + e.what());
    }
    old.reset();  // stops the watching and closes its queue; its thread ends on its own
}

void WikiWatch::shutdown() {
    {
        std::lock_guard lock(threads_mutex_);
        // Set under the mutex settle() waits with, so a waiting thread cannot miss the wake-up.
        shutting_down_ = true;
    }
    shutdown_cv_.notify_all();
    try {
        stop();
    } catch (const CommandError&) {
    }
    std::list<Thread> threads;
    {
        std::lock_guard lock(threads_mutex_);
        // Joining needs the lock free, because the threads take it in settle() and finish().
        // Swapping moves whole nodes, so their slot pointers stay valid; a second call finds an
        // empty list.
        threads.swap(threads_);
    }
    for (auto& t : threads)
        if (t.thread.joinable()) t.thread.join();
}

void WikiWatch::reap_finished() {
    for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->done) {
            // A thread sets done as its last locked step, so this join is short and cannot
            // deadlock.
            if (it->thread.joinable()) it->thread.join();
            it = threads_.erase(it);
        } else {
            ++it;
        }
    }
}

bool WikiWatch::settle(std::chrono::milliseconds d) {
    if (sleep_) return sleep_(d);
    std::unique_lock lock(threads_mutex_);
    // True after the full wait, false as soon as shutdown is flagged; stop() alone does not cut it
    // short.
    return !shutdown_cv_.wait_for(lock, d, [&] { return shutting_down_; });
}

void WikiWatch::run_thread(std::shared_ptr<NotificationQueue> queue, fs::path root, Thread* self) {
    auto finish = [&] {
        std::lock_guard lock(threads_mutex_);
        self->done = true;
    };
    while (auto first = queue->wait_pop()) {
        std::vector<std::string> paths;
        collect(*first, root, paths);
        if (paths.empty()) continue;
        // Settle: the burst goes on while notifications keep waiting.
        if (!settle(kWikiSettle)) break;
        // Three waiting notifications make 750 + 3 * 100 = 1050 ms, and those arriving meanwhile
        // extend it further. Each one counts, even if it adds no path.
        while (auto more = queue->try_pop()) {
            collect(*more, root, paths);
            if (!settle(kWikiSettleStep)) {
                // A break would leave just the inner loop and go on towards the report, so the
                // thread ends here.
                finish();
                return;
            }
        }
        // unique() removes neighbours only, hence the sort; a file saved several times in a burst
        // is reported once.
        std::sort(paths.begin(), paths.end());
        paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
        {
            std::lock_guard lock(threads_mutex_);
            if (shutting_down_) break;
        }
        Json payload = Json::object();
        payload["paths"] = std::move(paths);
        (void)events_.emit(kWikiFolderChangedEvent, payload);  // a failed emit is dropped
    }
    finish();
}

}  // namespace quorvel::rag
