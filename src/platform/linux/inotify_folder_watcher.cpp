// The folder watcher on inotify: one watch per folder of the tree, added for
// folders that appear later, and one reader thread that turns the kernel's
// events into notifications.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/folder_watcher.h"

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kEvents = IN_CREATE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE |
                                  IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string errno_text(int err) { return std::strerror(err); }

class InotifyFolderWatcher : public FolderWatcher {
public:
    explicit InotifyFolderWatcher(Sink sink) : sink_(std::move(sink)) {
        fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd_ < 0) throw FolderWatchError(errno_text(errno));
        wake_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wake_fd_ < 0) {
            int err = errno;
            ::close(fd_);
            throw FolderWatchError(errno_text(err));
        }
        thread_ = std::thread([this] { read_loop(); });
    }

    ~InotifyFolderWatcher() override {
        std::uint64_t one = 1;
        (void)!::write(wake_fd_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
        ::close(wake_fd_);
        ::close(fd_);
    }

    void watch_recursive(const fs::path& folder) override {
        std::lock_guard lock(mutex_);
        // The folder itself may be a link to a folder; below it nothing is followed.
        int wd = ::inotify_add_watch(fd_, folder.c_str(), kEvents);
        if (wd < 0) throw FolderWatchError(errno_text(errno));
        dirs_[wd] = folder;
        add_tree(folder, nullptr);
    }

private:
    // Watches every folder below `dir` (not `dir` itself). With `found`, also
    // collects every entry met, for folders that arrived with contents.
    // Called with the mutex held.
    void add_tree(const fs::path& dir, std::vector<fs::path>* found) {
        std::vector<fs::path> pending{dir};
        while (!pending.empty()) {
            fs::path current = std::move(pending.back());
            pending.pop_back();
            std::error_code ec;
            fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec);
            for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
                const fs::path& p = it->path();
                if (found) found->push_back(p);
                std::error_code sec;
                if (!it->is_symlink(sec) && it->is_directory(sec)) {
                    int wd = ::inotify_add_watch(fd_, p.c_str(), kEvents | IN_DONT_FOLLOW);
                    if (wd >= 0) {
                        dirs_[wd] = p;
                        pending.push_back(p);
                    }
                    // A folder that cannot be watched (no access, gone, the
                    // system's watch limit) is left out; the rest goes on.
                }
            }
        }
    }

    // Drops the watches of a folder that moved away and of everything below it.
    void forget_tree(const fs::path& dir) {
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            const fs::path& p = it->second;
            auto [end, _] = std::mismatch(dir.begin(), dir.end(), p.begin(), p.end());
            if (end == dir.end()) {
                ::inotify_rm_watch(fd_, it->first);
                it = dirs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void deliver(FolderChangeKind kind, fs::path path) {
        FolderNotification n;
        n.kind = kind;
        n.paths.push_back(std::move(path));
        sink_(std::move(n));
    }

    void read_loop() {
        alignas(inotify_event) char buffer[64 * 1024];
        for (;;) {
            pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
            int rc = ::poll(fds, 2, -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                FolderNotification n;
                n.kind = FolderChangeKind::Error;
                n.error = errno_text(errno);
                sink_(std::move(n));
                return;
            }
            if (fds[1].revents != 0) return;
            ssize_t len = ::read(fd_, buffer, sizeof buffer);
            if (len < 0) {
                if (errno == EAGAIN || errno == EINTR) continue;
                FolderNotification n;
                n.kind = FolderChangeKind::Error;
                n.error = errno_text(errno);
                sink_(std::move(n));
                return;
            }
            handle_batch(buffer, static_cast<std::size_t>(len));
        }
    }

    void handle_batch(const char* buffer, std::size_t len) {
        // Identical events in a row (a file written in many pieces) count
        // once, as the kernel does for events nobody has read yet.
        const inotify_event* previous = nullptr;
        for (std::size_t off = 0; off < len;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buffer + off);
            off += sizeof(inotify_event) + ev->len;
            if (previous && previous->wd == ev->wd && previous->mask == ev->mask && previous->cookie == ev->cookie &&
                previous->len == ev->len && std::memcmp(previous->name, ev->name, ev->len) == 0)
                continue;
            previous = ev;
            handle(*ev);
        }
    }

    void handle(const inotify_event& ev) {
        if (ev.mask & IN_Q_OVERFLOW) {
            FolderNotification n;
            n.kind = FolderChangeKind::Error;
            n.error = "the event queue overflowed; changes were lost";
            sink_(std::move(n));
            return;
        }
        fs::path path;
        std::vector<fs::path> arrived;
        {
            std::lock_guard lock(mutex_);
            auto it = dirs_.find(ev.wd);
            if (it == dirs_.end()) return;
            if (ev.mask & IN_IGNORED) {
                dirs_.erase(it);
                return;
            }
            path = ev.len > 0 ? it->second / ev.name : it->second;
            const bool dir = ev.mask & IN_ISDIR;
            if (dir && (ev.mask & IN_MOVED_FROM)) forget_tree(path);
            if (dir && (ev.mask & (IN_CREATE | IN_MOVED_TO))) {
                int wd = ::inotify_add_watch(fd_, path.c_str(), kEvents | IN_DONT_FOLLOW);
                if (wd >= 0) {
                    dirs_[wd] = path;
                    // Whatever the folder already holds arrived with it.
                    add_tree(path, &arrived);
                }
            }
        }
        if (ev.mask & IN_CREATE) deliver(FolderChangeKind::Create, path);
        else if (ev.mask & (IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF))
            deliver(FolderChangeKind::Modify, path);
        else if (ev.mask & (IN_DELETE | IN_DELETE_SELF)) deliver(FolderChangeKind::Remove, path);
        else return;
        for (auto& p : arrived) deliver(FolderChangeKind::Create, std::move(p));
    }

    Sink sink_;
    int fd_ = -1;
    int wake_fd_ = -1;
    std::mutex mutex_;
    std::unordered_map<int, fs::path> dirs_;  // watch descriptor -> folder
    std::thread thread_;
};

}  // namespace

std::unique_ptr<FolderWatcher> create_folder_watcher(FolderWatcher::Sink sink) {
    return std::make_unique<InotifyFolderWatcher>(std::move(sink));
}

}  // namespace quorvel::platform
