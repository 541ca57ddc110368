#pragma once
// The unbounded queue between the platform watcher's thread and the watch
// thread. The sending side belongs to the watcher: when the watcher (and so
// its sender) is gone, the queue is closed and the receiver drains what is
// left.
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/folder_watcher.h"

namespace quorvel::rag {

class NotificationQueue {
public:
    void push(platform::FolderNotification n) {
        {
            std::lock_guard lock(mutex_);
            items_.push_back(std::move(n));
        }
        cv_.notify_one();
    }
    void close() {
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    // The next notification; nothing once the queue is closed and empty.
    std::optional<platform::FolderNotification> wait_pop() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closed_ || !items_.empty(); });
        return take();
    }
    std::optional<platform::FolderNotification> try_pop() {
        std::lock_guard lock(mutex_);
        return take();
    }

    // A sink for the platform watcher that closes the queue when the last
    // copy of it is destroyed.
    static platform::FolderWatcher::Sink sender(std::shared_ptr<NotificationQueue> queue) {
        struct Sender {
            std::shared_ptr<NotificationQueue> queue;
            ~Sender() {
                if (queue) queue->close();
            }
        };
        auto sender = std::shared_ptr<Sender>(new Sender{std::move(queue)});
        return [sender](platform::FolderNotification n) { sender->queue->push(std::move(n)); };
    }

private:
    std::optional<platform::FolderNotification> take() {
        if (items_.empty()) return std::nullopt;
        auto n = std::move(items_.front());
        items_.pop_front();
        return n;
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<platform::FolderNotification> items_;
    bool closed_ = false;
};

}  // namespace quorvel::rag
