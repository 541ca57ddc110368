// Figures of the provider-configured chat stream, each beside the "/v1"
// answer stream measured the same way in the same run:
//   1. piece -> event: from the stand-in writing a piece to its
//      "chat_stream_chunk" event reaching the window sink (p50/p99 over
//      5,000 pieces);
//   2. command -> first piece: from dispatching the command to its first
//      "chat_stream_chunk" (the provider command includes its configuration
//      round trip); the first call and p50/p99 of 200 more, with the
//      connections the stand-in accepted.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/api.h"
#include "bench_helpers.h"
#include "app/app_context.h"
#include "managed_api/managed_api.h"
#include "standin/standin.h"
#include "standin/workspace_api.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"

namespace t = quorvel::testing;
using quorvel::bench::now_ns;
using quorvel::bench::percentile;
using quorvel::Json;

namespace {

// The text of a chunk event, with or without a request id.
std::string chunk_text(const Json& payload) {
    // A bare string is the text itself; an object holds it under "chunk", and one without that key
    // gives an empty string, which piece_to_event drops because it has no ';'.
    if (payload.is_string()) return payload.get<std::string>();
    return payload.value("chunk", std::string());
}

struct Bench {
    t::TempDir dir{"api-bench"};
    t::Standin standin;
    t::WorkspaceApiService workspace{standin};
    quorvel::TaskRuntime runtime;
    t::FakeWindowHost host;
    quorvel::AppContext ctx{runtime, host, quorvel::AppPaths::under(dir.path())};

    Bench() {
        setenv("APP_ENDPOINT", standin.base_url().c_str(), 1);
        setenv("API_ACCESS_KEY", "sk-bench-key-0001", 1);
        quorvel::api::register_commands(ctx);
        quorvel::managed_api::register_commands(ctx);
    }
};

// A stream of timestamped pieces, 200 us apart.
t::Response timed_stream(bool provider_format) {
    constexpr int kPieces = 5000;
    t::Response r = t::Response::event_stream({});
    // The format flag is captured by value because the producer is stored in the response and runs
    // after this function has returned.
    r.producer = [provider_format](t::StreamWriter& w) {
        for (int i = 0; i < kPieces; ++i) {
            // The piece carries its own send time, so no table of pieces is needed: the sink reads
            // the digits up to ';'. The stamp is taken before the line is built and written, so
            // both count towards the latency.
            std::string piece = std::to_string(now_ns()) + ";";
            w.write(provider_format ? "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"choices\":[{\"index\":0,"
                                      "\"delta\":{\"content\":\"" + piece + "\"},\"finish_reason\":null}]}\n\n"
                                    : t::sse_delta_line(piece));
            // The pause keeps pieces from queueing behind one another, which would measure the
            // backlog instead of the delivery. It also makes a stream last at least one second
            // (5,000 x 200 us).
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        w.write("data: [DONE]\n\n");
    };
    return r;
}

void piece_to_event() {
    for (bool provider : {true, false}) {
        Bench b;
        std::mutex m;
        std::vector<double> us;
        us.reserve(5000);
        b.ctx.events.set_window_sink([&](const std::string& event, const Json& payload) {
            if (event != "chat_stream_chunk") return;
            // The clock is read before the parsing and the lock, so neither adds to the figure.
            long long arrived = now_ns();
            std::string text = chunk_text(payload);
            // Text without a ';' has no complete stamp, and std::stoll would throw on text without
            // digits. If pieces arrive joined, as in "100;200;", only the first stamp counts and
            // the printed number of pieces falls below 5,000.
            if (text.find(';') == std::string::npos) return;
            std::lock_guard lock(m);
            // Nanoseconds to microseconds: a piece stamped 1000000 that arrives at 1250000 adds
            // 250.0.
            us.push_back(static_cast<double>(arrived - std::stoll(text.substr(0, text.find(';')))) / 1000.0);
        });
        quorvel::Answer a;
        if (provider) {
            b.standin.script("POST", t::kProviderChatPath, timed_stream(true));
            a = b.ctx.commands.call("chat_stream_response", {{"userMessage", "bench"}, {"requestId", "r"}});
        } else {
            b.standin.script("POST", "/v1/chat/completions", timed_stream(false));
            a = b.ctx.commands.call("chat_stream_via_backend",
                                    {{"requestBody", {{"messages", Json::array()}}}, {"requestId", "r"}});
        }
        std::printf("piece -> event, %-26s pieces=%zu p50=%.1f us p99=%.1f us max=%.1f us%s\n",
                    provider ? "provider stream:" : "\"/v1\" stream (peer):", us.size(), percentile(us, 0.5),
                    percentile(us, 0.99), percentile(us, 1.0), a.ok ? "" : (" FAILED: " + a.error).c_str());
    }
}

void command_to_first_piece() {
    constexpr int kCalls = 200;
    for (bool provider : {true, false}) {
        Bench b;
        std::mutex m;
        std::condition_variable cv;
        // Zero means that no chunk of the current call has arrived yet; the sink writes only over
        // a zero, so later chunks leave the first time alone.
        long long first_at = 0;
        b.ctx.events.set_window_sink([&](const std::string& event, const Json&) {
            if (event != "chat_stream_chunk") return;
            std::lock_guard lock(m);
            if (first_at == 0) first_at = now_ns();
            cv.notify_all();
        });
        std::vector<double> ms;
        double first_call = 0;
        for (int i = 0; i <= kCalls; ++i) {
            {
                // The reset comes before the start time is taken, so a time kept from the previous
                // call cannot be read as this call's first piece.
                std::lock_guard lock(m);
                first_at = 0;
            }
            long long start = now_ns();
            quorvel::Answer a =
                provider ? b.ctx.commands.call("chat_stream_response", {{"userMessage", "bench"}})
                         : b.ctx.commands.call("chat_stream_via_backend", {{"requestBody", {{"messages", Json::array()}}}});
            if (!a.ok) {
                std::printf("command -> first piece: call failed: %s\n", a.error.c_str());
                return;
            }
            std::lock_guard lock(m);
            double elapsed = static_cast<double>(first_at - start) / 1e6;
            // The first call is kept apart because it can include one-time work such as
            // connecting; the percentiles then cover exactly the 200 calls after it.
            if (i == 0) first_call = elapsed;
            else ms.push_back(elapsed);
        }
        // Let the last activity reports land before counting connections.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        // With 200 sorted values p50 is the one at index 99 and p99 the one at index 197, as
        // percentile cuts the fraction off. The connections are those of all 201 calls, the first
        // included.
        std::printf("command -> first piece, %-40s first=%.2f ms p50=%.2f ms p99=%.2f ms (%d calls, %zu connections)\n",
                    provider ? "provider (config round trip included):" : "\"/v1\" (peer):", first_call,
                    percentile(ms, 0.5), percentile(ms, 0.99), kCalls, b.standin.accepted_connections());
    }
}

}  // namespace

int main() {
    piece_to_event();
    command_to_first_piece();
    return 0;
}
