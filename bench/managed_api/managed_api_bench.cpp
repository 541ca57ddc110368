// Figures of the "/v1" client, printed as plain lines:
//   1. streaming overhead: from the stand-in writing a piece to its
//      "chat_stream_chunk" event reaching the event bus's window sink
//      (p50/p99 over 5,000 pieces), beside the floor of the same stream read
//      by bare libcurl (the piece found in the bytes, nothing parsed);
//   2. answer-stream reader throughput on a 10 MB recorded stream and on one
//      10 MB line, beside simdjson itself reading the same piece objects
//      (On-Demand with the shape known, and DOM), with the ratio;
//   3. connection reuse: 100 sequential calls and the connections the
//      stand-in accepted.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <curl/curl.h>
#include <simdjson.h>

#include "bench_helpers.h"
#include "bridge/event_bus.h"
#include "managed_api/event_stream.h"
#include "managed_api/managed_api.h"
#include "standin/standin.h"

namespace ma = quorvel::managed_api;
using quorvel::bench::Clock;
using quorvel::bench::now_ns;
using quorvel::bench::percentile;

namespace {

constexpr int kStreamPieces = 5000;

// A stream of pieces 200 us apart, each carrying the moment it is written.
quorvel::testing::Response timestamped_stream() {
    quorvel::testing::Response r = quorvel::testing::Response::event_stream({});
    r.producer = [](quorvel::testing::StreamWriter& w) {
        for (int i = 0; i < kStreamPieces; ++i) {
            w.write(quorvel::testing::sse_delta_line(std::to_string(now_ns()) + ";"));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        w.write("data: [DONE]\n\n");
    };
    return r;
}

// The floor: the same stream read by libcurl alone; each piece's moment is
// taken from the bytes as they arrive (the digits before each ';').
struct BareRead {
    std::vector<double> latencies_us;
    std::string digits;
};

std::size_t bare_write(char* data, std::size_t size, std::size_t count, void* user) {
    auto& read = *static_cast<BareRead*>(user);
    const long long arrived = now_ns();
    for (std::size_t i = 0; i < size * count; ++i) {
        const char c = data[i];
        if (c >= '0' && c <= '9') {
            read.digits += c;
        } else {
            if (c == ';' && !read.digits.empty())
                read.latencies_us.push_back(static_cast<double>(arrived - std::stoll(read.digits)) / 1000.0);
            read.digits.clear();
        }
    }
    return size * count;
}

std::vector<double> bare_curl_latencies() {
    quorvel::testing::Standin standin;
    standin.script("POST", "/v1/chat/completions", timestamped_stream());
    BareRead read;
    read.latencies_us.reserve(kStreamPieces);
    CURL* curl = curl_easy_init();
    const std::string url = standin.base_url() + "/v1/chat/completions";
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, "{}");
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, bare_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &read);
    curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) std::printf("bare libcurl read failed: %s\n", curl_easy_strerror(rc));
    return read.latencies_us;
}

void streaming_overhead() {
    quorvel::testing::Standin standin;
    standin.script("POST", "/v1/chat/completions", timestamped_stream());
    setenv("APP_ENDPOINT", standin.base_url().c_str(), 1);
    setenv("API_ACCESS_KEY", "bench-key", 1);

    quorvel::EventBus bus;
    std::mutex m;
    std::vector<double> latencies_us;
    latencies_us.reserve(kStreamPieces);
    bus.set_window_sink([&](const std::string& event, const quorvel::Json& payload) {
        if (event != ma::kChunkEvent) return;
        long long arrived = now_ns();
        const std::string& text = payload.get_ref<const std::string&>();
        long long sent = std::stoll(text.substr(0, text.find(';')));
        std::lock_guard lock(m);
        latencies_us.push_back(static_cast<double>(arrived - sent) / 1000.0);
    });
    auto start = Clock::now();
    std::string answer = ma::chat_stream_via_backend(bus, quorvel::Json::object());
    double secs = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("streaming overhead: pieces=%zu p50=%.1f us p99=%.1f us max=%.1f us (call %.2f s, answer %zu bytes)\n",
                latencies_us.size(), percentile(latencies_us, 0.50), percentile(latencies_us, 0.99),
                percentile(latencies_us, 1.0), secs, answer.size());
    const std::vector<double> floor = bare_curl_latencies();
    std::printf("  the same stream read by bare libcurl (floor): pieces=%zu p50=%.1f us p99=%.1f us max=%.1f us "
                "(p50 %s, p99 %s)\n",
                floor.size(), percentile(floor, 0.50), percentile(floor, 0.99), percentile(floor, 1.0),
                quorvel::bench::ratio(percentile(latencies_us, 0.50), percentile(floor, 0.50)).c_str(),
                quorvel::bench::ratio(percentile(latencies_us, 0.99), percentile(floor, 0.99)).c_str());
}

void reader_throughput() {
    // A recorded-style stream: realistic completion chunks with short
    // contents, some multi-byte text, keep-alive comments, CR LF endings.
    std::string stream;
    const char* words[] = {"The ", "answer ", "depends ", "on ", "caf\xC3\xA9 ", "latency", ", ", "and ", "\xE2\x82\xAC", "\n"};
    std::size_t i = 0;
    while (stream.size() < 10'000'000) {
        std::string w = words[i % 10];
        quorvel::Json content = w;
        stream += R"(data: {"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1730000000,)"
                  R"("model":"model-large","choices":[{"index":0,"delta":{"content":)" +
                  content.dump() + R"(},"finish_reason":null}]})" + (i % 7 == 0 ? "\r\n\r\n" : "\n\n");
        if (i % 97 == 0) stream += ": keep-alive\n\n";
        ++i;
    }
    stream += "data: [DONE]\n\n";
    constexpr std::size_t kChunk = 16384;
    auto reader_pass = [&](const std::string& body, std::size_t& pieces) {
        ma::EventStreamReader reader;
        pieces = 0;
        auto start = Clock::now();
        for (std::size_t pos = 0; pos < body.size(); pos += kChunk)
            reader.feed(std::string_view(body).substr(pos, kChunk), [&](const std::string&) { ++pieces; });
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    double best = 1e9;
    std::size_t pieces = 0;
    for (int round = 0; round < 7; ++round) best = std::min(best, reader_pass(stream, pieces));
    const double reader_mbs = static_cast<double>(stream.size()) / 1e6 / best;

    // The peers: simdjson reading each data line's object of the same
    // stream in place (the lines are found the same way), copying the piece
    // out as the reader does.
    const simdjson::padded_string padded_stream(stream);
    auto peer_pass = [&](const simdjson::padded_string& padded, auto&& read_piece, std::size_t& peer_pieces) {
        peer_pieces = 0;
        auto start = Clock::now();
        const char* p = padded.data();
        const char* end = p + padded.size();
        while (p < end) {
            const char* eol = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (eol == nullptr) eol = end;
            std::string_view line(p, static_cast<std::size_t>(eol - p));
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (line.size() > 6 && line.compare(0, 6, "data: ") == 0 && line[6] == '{') {
                std::string piece;
                if (read_piece(line.substr(6), piece)) ++peer_pieces;
            }
            p = eol + 1;
        }
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    simdjson::ondemand::parser od_parser;
    auto on_demand = [&](std::string_view object, std::string& piece) {
        simdjson::ondemand::document doc;
        std::string_view content;
        if (od_parser.iterate(object.data(), object.size(), object.size() + simdjson::SIMDJSON_PADDING).get(doc) ||
            doc["choices"].at(0)["delta"]["content"].get_string().get(content))
            return false;
        piece.assign(content);
        return true;
    };
    simdjson::dom::parser dom_parser;
    auto dom = [&](std::string_view object, std::string& piece) {
        simdjson::dom::element root;
        std::string_view content;
        if (dom_parser.parse(object.data(), object.size(), false).get(root) ||
            root["choices"].at(0)["delta"]["content"].get_string().get(content))
            return false;
        piece.assign(content);
        return true;
    };
    double best_od = 1e9, best_dom = 1e9;
    std::size_t od_pieces = 0, dom_pieces = 0;
    for (int round = 0; round < 7; ++round) {
        best_od = std::min(best_od, peer_pass(padded_stream, on_demand, od_pieces));
        best_dom = std::min(best_dom, peer_pass(padded_stream, dom, dom_pieces));
    }
    const double od_mbs = static_cast<double>(stream.size()) / 1e6 / best_od;
    const double dom_mbs = static_cast<double>(stream.size()) / 1e6 / best_dom;
    std::printf("reader throughput: %.1f MB/s over %.1f MB in %zu KiB chunks (%zu pieces, best of 7)\n",
                reader_mbs, static_cast<double>(stream.size()) / 1e6, kChunk / 1024, pieces);
    std::printf("  peer simdjson On-Demand: %.1f MB/s (%zu pieces), %.2fx the reader\n", od_mbs, od_pieces,
                od_mbs / reader_mbs);
    std::printf("  peer simdjson DOM:       %.1f MB/s (%zu pieces), %.2fx the reader\n", dom_mbs, dom_pieces,
                dom_mbs / reader_mbs);

    // One line of 10 MB.
    std::string big(10'000'000, 'x');
    std::string line = R"(data: {"choices":[{"delta":{"content":")" + big + "\"}}]}\n";
    // The first pass pays for fresh memory (page faults), as a long line in
    // a real answer does; the best of five shows the reading itself.
    const double line_first = reader_pass(line, pieces);
    double line_best = line_first;
    for (int round = 1; round < 5; ++round) line_best = std::min(line_best, reader_pass(line, pieces));
    const simdjson::padded_string padded_line(line);
    double line_od = 1e9;
    for (int round = 0; round < 5; ++round) line_od = std::min(line_od, peer_pass(padded_line, on_demand, od_pieces));
    auto mbs = [&](double secs) { return static_cast<double>(line.size()) / 1e6 / secs; };
    std::printf("reader on one 10 MB line: %.1f MB/s best of 5 (first pass %.1f MB/s); peer simdjson On-Demand %.1f MB/s, "
                "%.2fx the reader\n",
                mbs(line_best), mbs(line_first), mbs(line_od), mbs(line_od) / mbs(line_best));
}

void connection_reuse() {
    quorvel::testing::Standin standin;
    setenv("APP_ENDPOINT", standin.base_url().c_str(), 1);
    setenv("API_ACCESS_KEY", "bench-key", 1);
    auto start = Clock::now();
    for (int i = 0; i < 100; ++i) ma::fetch_usage();
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("connection reuse: 100 sequential calls, %zu connection(s) accepted by the stand-in, %.2f ms per call\n",
                standin.accepted_connections(), ms / 100.0);
}

}  // namespace

int main() {
    reader_throughput();
    streaming_overhead();
    connection_reuse();
    return 0;
}
