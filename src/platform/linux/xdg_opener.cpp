/*
 * Opens a target by starting xdg-open as a child process and returning at once, while a detached
 * thread per call waits for the child so that it does not remain a zombie.
 */
#include <spawn.h>
#include <sys/wait.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/opener.h"

extern char** environ;

namespace quorvel::platform {

namespace {

class XdgOpener : public Opener {
public:
    void open(const std::string& target) override {
        std::string program = "xdg-open";
        // The target is one argument and no shell runs, so spaces and quotes arrive unchanged.
        std::vector<char*> argv{program.data(), const_cast<char*>(target.c_str()), nullptr};
        pid_t pid = 0;
        int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
        // posix_spawnp returns the error number instead of setting errno.
        if (rc != 0) throw OpenError("Failed to start xdg-open: " + std::string(std::strerror(rc)));
        // Reap the helper when it ends; its exit status is not waited for.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
};

}  // namespace

std::shared_ptr<Opener> default_opener() { return std::make_shared<XdgOpener>(); }

}  // namespace quorvel::platform
