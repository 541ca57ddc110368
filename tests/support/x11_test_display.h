#pragma once
// A private X server (Xvfb on a display number it picks itself) for one test
// process, optionally with a real window manager (openbox), so tests never
// share a display, a keyboard or a window list with anything else.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace quorvel::testing {

class X11TestDisplay {
public:
    // Starts Xvfb with one screen of `geometry` ("WxHxD"). `ok()` tells whether it runs.
    explicit X11TestDisplay(const std::string& geometry = "1280x800x24") {
        int fds[2];
        if (::pipe(fds) != 0) return;
        const std::string fd = std::to_string(fds[1]);
        std::vector<std::string> args = {"Xvfb", "-displayfd", fd, "-screen", "0", geometry, "-nolisten", "tcp"};
        xvfb_ = spawn(args, environ, fds[0]);
        ::close(fds[1]);
        std::string number;
        char ch;
        while (xvfb_ > 0 && ::read(fds[0], &ch, 1) == 1 && ch != '\n') number.push_back(ch);
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~X11TestDisplay() {
        stop(wm_);
        stop(xvfb_);
    }
    X11TestDisplay(const X11TestDisplay&) = delete;
    X11TestDisplay& operator=(const X11TestDisplay&) = delete;

    bool ok() const { return !name_.empty(); }
    const std::string& name() const { return name_; }

    // Starts openbox on this display; true once it was started (callers wait
    // for it to take the display over).
    bool start_window_manager() {
        std::vector<std::string> env_strings;
        for (char** e = environ; *e != nullptr; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0) env_strings.emplace_back(*e);
        env_strings.push_back("DISPLAY=" + name_);
        std::vector<char*> env;
        for (auto& s : env_strings) env.push_back(s.data());
        env.push_back(nullptr);
        wm_ = spawn({"openbox", "--sm-disable"}, env.data(), -1);
        return wm_ > 0;
    }

private:
    static pid_t spawn(std::vector<std::string> args, char** env, int close_in_child) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (close_in_child >= 0) posix_spawn_file_actions_addclose(&actions, close_in_child);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), env);
        posix_spawn_file_actions_destroy(&actions);
        return rc == 0 ? pid : -1;
    }
    static void stop(pid_t pid) {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }

    pid_t xvfb_ = -1;
    pid_t wm_ = -1;
    std::string name_;
};

}  // namespace quorvel::testing
