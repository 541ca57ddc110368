#pragma once
// Hard kills during writes: a child process writes in a loop and reports each
// write it was told had succeeded ("acknowledged") on a pipe; the parent kills
// it with SIGKILL after a chosen number of acknowledgements, so the kill lands
// wherever the child happens to be in its next write.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quorvel::testing {

// Reports one acknowledged write from inside the child.
class AckPipe {
public:
    explicit AckPipe(int fd) : fd_(fd) {}
    void ack(std::uint64_t value) const {
        const char* p = reinterpret_cast<const char*>(&value);
        std::size_t left = sizeof value;
        while (left > 0) {
            ssize_t n = ::write(fd_, p, left);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) ::_exit(3);  // the parent is gone
            p += n;
            left -= static_cast<std::size_t>(n);
        }
    }

private:
    int fd_;
};

struct KillRound {
    std::vector<std::uint64_t> acked;  // in the order the child reported them
    bool child_failed = false;         // the child ended by itself before the kill
};

// Forks a child that runs `writer` (which must never return while writing
// succeeds), reads `kill_after` acknowledgements, then kills the child with
// SIGKILL and reaps it. `patience` bounds the wait for each acknowledgement so
// a stuck child fails the test instead of hanging it; it is not a speed
// requirement. The parent should have no other threads at the fork.
inline KillRound kill_during_writes(const std::function<void(const AckPipe&)>& writer, std::size_t kill_after,
                                    std::chrono::milliseconds patience = std::chrono::seconds(60)) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe failed");
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        ::close(fds[0]);
        try {
            writer(AckPipe(fds[1]));
        } catch (...) {
            ::_exit(2);
        }
        ::_exit(1);
    }
    ::close(fds[1]);
    KillRound round;
    std::uint64_t value = 0;
    std::size_t have = 0;
    while (round.acked.size() < kill_after) {
        pollfd p{fds[0], POLLIN, 0};
        int ready = ::poll(&p, 1, static_cast<int>(patience.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
            ::close(fds[0]);
            throw std::runtime_error("the writing child acknowledged nothing for " +
                                     std::to_string(patience.count()) + " ms");
        }
        ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&value) + have, sizeof value - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            round.child_failed = true;
            break;
        }
        have += static_cast<std::size_t>(n);
        if (have == sizeof value) {
            round.acked.push_back(value);
            have = 0;
        }
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Acknowledgements already in the pipe when the kill landed count too.
    for (;;) {
        ssize_t n = ::read(fds[0], reinterpret_cast<char*>(&value) + have, sizeof value - have);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        have += static_cast<std::size_t>(n);
        if (have == sizeof value) {
            round.acked.push_back(value);
            have = 0;
        }
    }
    ::close(fds[0]);
    if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)) round.child_failed = true;
    return round;
}

}  // namespace quorvel::testing
