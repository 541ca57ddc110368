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
//   POST /__control/stt_script   speech websocket script: {"on_open"|"after_config"|"on_reset"|"on_commit":
//                                [{"send": text} | {"final": text} | {"partial": text} | {"error": text} |
//                                 {"pause_ms": n} | {"close": code} | {"drop": true}]}
//   GET  /__control/stt_sessions the speech websocket sessions with their frames (each with its receive
//                                time "at_ns" on the system's monotonic clock)
#include <csignal>
#include <unistd.h>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>

#include "standin/standin.h"
#include "standin/stt_stream.h"
#include "standin/workspace_api.h"

namespace {

using quorvel::testing::SttAction;
using quorvel::testing::StandinJson;

std::vector<SttAction> actions_of(const StandinJson& list) {
    std::vector<SttAction> out;
    if (!list.is_array()) return out;
    for (const auto& a : list) {
        if (a.contains("send")) out.push_back(SttAction::send(a["send"].get<std::string>()));
        else if (a.contains("final")) out.push_back(SttAction::send(quorvel::testing::stt_final(a["final"].get<std::string>())));
        else if (a.contains("partial"))
            out.push_back(SttAction::send(quorvel::testing::stt_partial(a["partial"].get<std::string>())));
        else if (a.contains("error")) out.push_back(SttAction::send(quorvel::testing::stt_error(a["error"].get<std::string>())));
        else if (a.contains("pause_ms")) out.push_back(SttAction::pause(std::chrono::milliseconds(a["pause_ms"].get<int>())));
        else if (a.contains("close")) out.push_back(SttAction::close(a["close"].get<std::uint16_t>()));
        else if (a.contains("drop")) out.push_back(SttAction::drop());
    }
    return out;
}

StandinJson sessions_json(const quorvel::testing::SttStreamService& stt) {
    StandinJson out = StandinJson::array();
    for (const auto& s : stt.sessions()) {
        StandinJson frames = StandinJson::array();
        for (const auto& f : s.frames) {
            using Kind = quorvel::testing::SttFrame::Kind;
            // Receive time on the system's monotonic clock, in nanoseconds.
            const auto at = std::chrono::duration_cast<std::chrono::nanoseconds>(f.received.time_since_epoch()).count();
            if (f.kind == Kind::Text) frames.push_back({{"kind", "text"}, {"data", f.data}, {"at_ns", at}});
            else if (f.kind == Kind::Binary)
                frames.push_back({{"kind", "binary"}, {"bytes", f.data.size()}, {"at_ns", at}});
            else frames.push_back({{"kind", "close"}, {"code", f.close_code}, {"at_ns", at}});
        }
        out.push_back({{"frames", frames}, {"ended", s.ended}, {"dropped", s.dropped}});
    }
    return out;
}

}  // namespace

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
    quorvel::testing::SttStreamService stt(standin);
    standin.after_reset([&] { stt.attach(standin); });
    quorvel::testing::WorkspaceApiService workspace_api(standin);
    standin.on_control("POST", "/__control/stt_script", [&](const quorvel::testing::RecordedRequest& req) {
        StandinJson j = StandinJson::parse(req.body, nullptr, false);
        if (!j.is_object()) return quorvel::testing::Response::json(400, {{"error", "expected a JSON object"}});
        quorvel::testing::SttStreamScript script;
        script.on_open = actions_of(j.value("on_open", StandinJson::array()));
        script.after_config = actions_of(j.value("after_config", StandinJson::array()));
        script.on_reset = actions_of(j.value("on_reset", StandinJson::array()));
        script.on_commit = actions_of(j.value("on_commit", StandinJson::array()));
        stt.set_script(std::move(script));
        return quorvel::testing::Response::json(200, {{"ok", true}});
    });
    standin.on_control("GET", "/__control/stt_sessions", [&](const quorvel::testing::RecordedRequest&) {
        return quorvel::testing::Response::json(200, sessions_json(stt));
    });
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
    stt.release_stalls();
    standin.stop();
    return 0;
}
