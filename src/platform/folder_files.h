#pragma once
#include <filesystem>
#include <string>

namespace quorvel::platform {

// The outcome of reading one file.
struct FileRead {
    enum class Status {
        Read,     // `bytes` holds the whole file
        Skipped,  // no regular file there (or, inside a folder, none that can be reached without leaving it)
        Failed,   // a regular file that could not be read; `error` is the system's text
    };
    Status status = Status::Skipped;
    std::string bytes;
    std::string error;
};

// Reads files below one folder without ever leaving it: a path with a ".."
// component, an absolute path, or a link on the way whose target lies
// outside the folder reaches nothing, also when the link is swapped in
// while the file is being opened. Links that stay inside are followed. The
// folder itself may be a link. Files are only ever opened for reading.
class ContainedFolder {
public:
    explicit ContainedFolder(const std::filesystem::path& folder);
    ~ContainedFolder();
    ContainedFolder(const ContainedFolder&) = delete;
    ContainedFolder& operator=(const ContainedFolder&) = delete;

    // False when the folder could not be opened; every read is then Skipped.
    bool is_open() const { return fd_ >= 0; }

    // The regular file at `relative` below the folder.
    FileRead read_file(const std::filesystem::path& relative) const;

private:
    int fd_ = -1;
    std::filesystem::path canonical_;  // for systems without openat2
};

// The regular file at `path`, links followed (a user-chosen file).
FileRead read_regular_file(const std::filesystem::path& path);

}  // namespace quorvel::platform
