#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::platform {

// What happened to the paths of one notification.
enum class FolderChangeKind {
    Create,  // a file or folder appeared
    Modify,  // contents, attributes or name changed (a rename gives one for
             // the old path and one for the new path)
    Remove,
    Access,
    Other,
    Error,  // the watcher itself failed (e.g. its queue overflowed); `error` says how
};

struct FolderNotification {
    FolderChangeKind kind = FolderChangeKind::Other;
    std::vector<std::filesystem::path> paths;  // full paths below the watched folder
    std::string error;                         // for Error
};

class FolderWatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A recursive file-system watcher. Notifications reach the sink on a thread
// of the watcher, in the order they happened. Destroying the watcher stops
// the watching; the sink is destroyed with it and is never called again.
class FolderWatcher {
public:
    using Sink = std::function<void(FolderNotification)>;

    virtual ~FolderWatcher() = default;

    // Watches `folder` and every folder below it, including folders created
    // later. Links below the folder are not followed. Throws FolderWatchError.
    virtual void watch_recursive(const std::filesystem::path& folder) = 0;
};

using FolderWatcherFactory = std::function<std::unique_ptr<FolderWatcher>(FolderWatcher::Sink)>;

// The system's watcher (inotify on Linux). Throws FolderWatchError when it
// cannot be created.
std::unique_ptr<FolderWatcher> create_folder_watcher(FolderWatcher::Sink sink);

}  // namespace quorvel::platform
