// Contained reads on openat2(RESOLVE_BENEATH): the kernel refuses every way
// out of the folder while it resolves the path. Where it refuses an absolute
// link, or openat2 is missing, the path is resolved to a handle that cannot
// read (O_PATH) and the real path of what it reached is checked before the
// very same file is opened for reading.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/folder_files.h"

namespace quorvel::platform {

namespace {

namespace fs = std::filesystem;

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

FileRead skipped() { return FileRead{}; }

FileRead failed(int err) {
    FileRead r;
    r.status = FileRead::Status::Failed;
    r.error = std::strerror(err);
    return r;
}

// Errors of resolving a path: nothing readable is there.
bool names_nothing(int err) {
    return err == ENOENT || err == ENOTDIR || err == ELOOP || err == EXDEV || err == ENAMETOOLONG;
}

// `path_fd` is an O_PATH descriptor of what the path resolved to. Reopens that
// very file for reading (never another one that took its name meanwhile) and
// reads it whole when it is a regular file.
FileRead read_resolved(int path_fd) {
    struct stat st {};
    if (::fstat(path_fd, &st) != 0 || !S_ISREG(st.st_mode)) return skipped();
    const std::string self = "/proc/self/fd/" + std::to_string(path_fd);
    Fd fd(::open(self.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (fd.get() < 0) return errno == ENOENT ? skipped() : failed(errno);
    if (::fstat(fd.get(), &st) != 0) return failed(errno);
    if (!S_ISREG(st.st_mode)) return skipped();
    FileRead r;
    r.status = FileRead::Status::Read;
    if (st.st_size > 0) r.bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (n == 0) break;
        r.bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return r;
}

int openat2_beneath(int dir_fd, const char* path) {
    open_how how{};
    how.flags = O_PATH | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    for (;;) {
        long fd = ::syscall(SYS_openat2, dir_fd, path, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) return static_cast<int>(fd);
    }
}

bool is_below(const fs::path& inner, const fs::path& outer) {
    auto [end, _] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return end == outer.end();
}

}  // namespace

ContainedFolder::ContainedFolder(const fs::path& folder) {
    fd_ = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd_ < 0) return;
    std::error_code ec;
    canonical_ = fs::canonical("/proc/self/fd/" + std::to_string(fd_), ec);
}

ContainedFolder::~ContainedFolder() {
    if (fd_ >= 0) ::close(fd_);
}

FileRead ContainedFolder::read_file(const fs::path& relative) const {
    if (fd_ < 0 || relative.empty() || relative.has_root_path()) return skipped();
    for (const auto& part : relative)
        if (part == "..") return skipped();

    int fd = openat2_beneath(fd_, relative.c_str());
    if (fd < 0 && (errno == EXDEV || errno == ENOSYS || errno == EPERM)) {
        // An absolute link (refused by openat2 even when it points inside),
        // or no openat2 here: resolve without reading anything, then make
        // sure what was reached lies inside.
        fd = ::openat(fd_, relative.c_str(), O_PATH | O_CLOEXEC);
        if (fd >= 0) {
            std::error_code ec;
            fs::path real = fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
            if (ec || canonical_.empty() || !is_below(real, canonical_) || real == canonical_) {
                ::close(fd);
                return skipped();
            }
        }
    }
    if (fd < 0) return names_nothing(errno) || errno == EACCES ? skipped() : failed(errno);
    Fd owned(fd);
    return read_resolved(owned.get());
}

FileRead read_regular_file(const fs::path& path) {
    Fd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
    if (fd.get() < 0) return names_nothing(errno) || errno == EACCES ? skipped() : failed(errno);
    return read_resolved(fd.get());
}

}  // namespace quorvel::platform
