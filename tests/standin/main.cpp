// quorvel-standin: the stand-in AI service as a process, for end-to-end
// tests driven from outside. Prints its port on the first line of standard
// output, then serves until SIGINT/SIGTERM or until standard input closes
// (when started with --exit-on-stdin-close).
//
//   quorvel-standin [--port N] [--key ACCESS_KEY] [--exit-on-stdin-close]
//
// Control API (same port, never recorded):
//   POST /__control/script       {"method","path","once","response":{...}}
//   GET  /__control/requests     the recorded requests, oldest first
//   GET  /__control/connections  {"accepted": n}
//   POST /__control/reset        defaults back, recordings and counters cleared
//   POST /__control/require_key  {"key": "..."} or {"key": null}
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "standin/standin.h"

int main(int argc, char** argv) {
    quorvel::testing::StandinOptions options;
    options.control_api = true;
    std::optional<std::string> key;
    bool exit_on_stdin_close = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--port" && i + 1 < argc) options.port = static_cast<std::uint16_t>(std::stoi(argv[++i]));
        else if (a == "--key" && i + 1 < argc) key = argv[++i];
        else if (a == "--exit-on-stdin-close") exit_on_stdin_close = true;
        else {
            std::fprintf(stderr, "usage: quorvel-standin [--port N] [--key ACCESS_KEY] [--exit-on-stdin-close]\n");
            return 2;
        }
    }

    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // inherited by every server thread

    quorvel::testing::Standin standin(options);
    if (key) standin.require_key(key);
    std::cout << standin.port() << std::endl;

    if (exit_on_stdin_close) {
        std::thread([] {
            char buf[256];
            while (std::fread(buf, 1, sizeof buf, stdin) > 0) {
            }
            ::kill(::getpid(), SIGTERM);  // process-wide, so sigwait sees it
        }).detach();
    }
    int sig = 0;
    sigwait(&set, &sig);
    standin.stop();
    return 0;
}
