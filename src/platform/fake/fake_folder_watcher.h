#pragma once
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/folder_watcher.h"

namespace quorvel::platform::fake {

// A watcher whose notifications the test delivers by hand. The factory keeps
// track of the watchers it made so a test can reach the current one.
class FakeFolderWatchers {
public:
    struct Shared {
        std::mutex mutex;
        std::optional<std::string> create_error;  // the next creations fail with this
        std::optional<std::string> watch_error;   // watch_recursive fails with this
        std::vector<std::filesystem::path> watched;
        FolderWatcher::Sink live_sink;  // the sink of the newest live watcher
        int live = 0;
        int created = 0;
    };

    class Watcher : public FolderWatcher {
    public:
        Watcher(std::shared_ptr<Shared> shared, Sink sink) : shared_(std::move(shared)) {
            std::lock_guard lock(shared_->mutex);
            shared_->live_sink = std::move(sink);
            ++shared_->live;
            ++shared_->created;
        }
        ~Watcher() override {
            std::lock_guard lock(shared_->mutex);
            --shared_->live;
            shared_->live_sink = nullptr;  // closes what the sink held
        }
        void watch_recursive(const std::filesystem::path& folder) override {
            std::lock_guard lock(shared_->mutex);
            if (shared_->watch_error) throw FolderWatchError(*shared_->watch_error);
            shared_->watched.push_back(folder);
        }

    private:
        std::shared_ptr<Shared> shared_;
    };

    FolderWatcherFactory factory() {
        return [shared = shared_](FolderWatcher::Sink sink) -> std::unique_ptr<FolderWatcher> {
            {
                std::lock_guard lock(shared->mutex);
                if (shared->create_error) throw FolderWatchError(*shared->create_error);
            }
            return std::make_unique<Watcher>(shared, std::move(sink));
        };
    }

    // Delivers a notification through the newest live watcher; false when none lives.
    bool deliver(FolderNotification notification) {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->live_sink) return false;
        shared_->live_sink(std::move(notification));
        return true;
    }

    void fail_create(std::optional<std::string> error) {
        std::lock_guard lock(shared_->mutex);
        shared_->create_error = std::move(error);
    }
    void fail_watch(std::optional<std::string> error) {
        std::lock_guard lock(shared_->mutex);
        shared_->watch_error = std::move(error);
    }
    std::vector<std::filesystem::path> watched() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->watched;
    }
    int live() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->live;
    }

private:
    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quorvel::platform::fake
