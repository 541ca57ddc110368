#pragma once
// Watching the wiki folder: at most one folder at a time; a burst of changes
// to its Markdown files becomes one "wiki-folder-changed" event once the
// folder has been quiet for a moment.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "bridge/event_bus.h"
#include "platform/folder_watcher.h"

namespace quorvel::rag {

class NotificationQueue;

inline constexpr const char* kWikiFolderChangedEvent = "wiki-folder-changed";
// The first usable notification opens a window this long ...
inline constexpr std::chrono::milliseconds kWikiSettle{750};
// ... and each notification found waiting after it adds this much.
inline constexpr std::chrono::milliseconds kWikiSettleStep{100};

class WikiWatch {
public:
    // Sleeps for the duration; false when the watch is shutting down and the
    // thread should end without reporting.
    using Sleep = std::function<bool(std::chrono::milliseconds)>;

    explicit WikiWatch(EventBus& events, platform::FolderWatcherFactory factory = platform::create_folder_watcher);
    ~WikiWatch();
    WikiWatch(const WikiWatch&) = delete;
    WikiWatch& operator=(const WikiWatch&) = delete;

    // start_wiki_folder_watch: replaces any running watch. Throws
    // CommandError with the command's error texts.
    void start(const std::string& path);
    // stop_wiki_folder_watch: a burst that is settling is still reported.
    void stop();
    // At exit: stops the watch and ends every watch thread now, reporting
    // nothing more.
    void shutdown();

    // Tests replace the settle sleep.
    void set_sleep(Sleep sleep) { sleep_ = std::move(sleep); }

private:
    struct Thread {
        std::thread thread;
        bool done = false;
    };
    void run_thread(std::shared_ptr<NotificationQueue> queue, std::filesystem::path root, Thread* self);
    bool settle(std::chrono::milliseconds d);
    void reap_finished();  // with threads_mutex_ held

    EventBus& events_;
    platform::FolderWatcherFactory factory_;
    Sleep sleep_;

    std::mutex watcher_mutex_;  // WIKI_WATCHER
    std::unique_ptr<platform::FolderWatcher> watcher_;

    std::mutex threads_mutex_;
    std::condition_variable shutdown_cv_;
    bool shutting_down_ = false;
    std::list<Thread> threads_;
};

}  // namespace quorvel::rag
