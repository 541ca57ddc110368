#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/relaunch.h"

extern char** environ;

namespace quorvel::platform {

namespace {

// The path the running executable was started from. Once an update has
// replaced the file, the link names the old one with " (deleted)" after it:
// the path is what counts.
std::string executable_path() {
    std::string path(4096, '\0');
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) throw std::system_error(errno, std::generic_category(), "cannot find the running program");
    path.resize(static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.size() > kDeleted.size() && path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

}  // namespace

void start_new_instance() {
    const std::string path = executable_path();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    char arg0[] = "quorvel";
    char* argv[] = {arg0, nullptr};
    pid_t pid = 0;
    int err = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) throw std::system_error(err, std::generic_category(), "cannot start " + path);
}

}  // namespace quorvel::platform
