// Figures of the knowledge base, printed as plain lines:
//   1. similarity search over 10,000 x 384 candidates from a JSON request:
//      reading the request (directly from its text, and through a JSON tree
//      for comparison) beside simdjson On-Demand visiting the same numbers,
//      and ranking beside a plain pass over the same doubles, all measured in
//      the same run;
//   2. local embedding with the generated model of the real model's shape
//      (6 layers, 384 wide): tokens per second on 1 and 4 threads and the
//      share of the time spent outside ONNX Runtime (tokenizer, pooling).
// QUORVEL_BENCH_SMALL=1: 500 candidates and a few texts, a check that it works.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <simdjson.h>

#include "bench_helpers.h"
#include "bridge/args.h"
#include "rag/search_request.h"
#include "rag/sentence_model.h"
#include "rag/similarity.h"

namespace rag = quorvel::rag;
using quorvel::Json;
using quorvel::bench::Clock;
using quorvel::bench::median_ms;
using quorvel::bench::ratio;
using quorvel::bench::small_run;

namespace {

volatile double g_sink = 0;

// The reading floor: simdjson On-Demand visiting every number of the request
// once (the padded copy it needs is made outside the timing).
double simdjson_visit_ms(const std::string& text) {
    const simdjson::padded_string padded(text);
    simdjson::ondemand::parser parser;
    return median_ms(5, [&] {
        double sum = 0;
        auto doc = parser.iterate(padded);
        auto request = doc["request"];
        for (double x : request["query_embedding"].get_array()) sum += x;
        for (auto candidate : request["candidates"].get_array())
            for (double x : candidate.get_array()) sum += x;
        g_sink = sum;
    });
}

void similarity_search() {
    const int kCandidates = small_run() ? 500 : 10000;
    constexpr int kWidth = 384;
    std::mt19937 gen(42);
    std::normal_distribution<float> dist;
    Json query = Json::array(), candidates = Json::array();
    for (int i = 0; i < kWidth; ++i) query.push_back(static_cast<double>(dist(gen)));
    for (int j = 0; j < kCandidates; ++j) {
        Json v = Json::array();
        for (int i = 0; i < kWidth; ++i) v.push_back(static_cast<double>(dist(gen)));
        candidates.push_back(std::move(v));
    }
    const std::string text =
        Json{{"request", {{"query_embedding", query}, {"candidates", candidates}, {"top_k", 8}}}}.dump();
    std::printf("similarity search: %d x %d candidates, request %.1f MB\n", kCandidates, kWidth,
                static_cast<double>(text.size()) / 1e6);

    // The text as the shell hands it over: a fresh string with a little room
    // behind it (made outside the timing).
    rag::SearchSimilarRequest request;
    std::vector<double> direct_runs;
    for (int run = 0, runs = small_run() ? 1 : 5; run < runs; ++run) {
        std::string arrived;
        arrived.reserve(text.size() + 64);
        arrived = text;
        const auto t0 = Clock::now();
        request = rag::read_search_arguments(arrived);
        direct_runs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double direct = quorvel::bench::median(direct_runs);
    const double visit = simdjson_visit_ms(text);
    const double tree = median_ms(small_run() ? 1 : 3, [&] {
        Json args = Json::parse(text);
        g_sink = static_cast<double>(rag::read_search_request(args["request"]).candidates.size());
    });
    const double ranking = median_ms(21, [&] { g_sink = rag::search_similar(request).scores[0]; });
    // The floor: every double read once and summed (eight sums, so the pass
    // runs at memory speed rather than at the speed of one chain of adds).
    const std::vector<double>& values = request.candidates.values;
    const double pass = median_ms(21, [&] {
        double s[8] = {0, 0, 0, 0, 0, 0, 0, 0};
        std::size_t i = 0;
        for (; i + 8 <= values.size(); i += 8)
            for (int k = 0; k < 8; ++k) s[k] += values[i + static_cast<std::size_t>(k)];
        g_sink = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    });
    std::printf("  reading the request directly from its text: %8.1f ms\n", direct);
    std::printf("  reading it through a JSON tree (comparison): %7.1f ms\n", tree);
    std::printf("  simdjson On-Demand visiting every number (floor): %.1f ms\n", visit);
    std::printf("  reading / floor: %s\n", ratio(direct, visit).c_str());
    std::printf("  ranking:                                    %8.2f ms\n", ranking);
    std::printf("  plain pass over the same doubles (floor):   %8.2f ms\n", pass);
    std::printf("  ranking / floor: %s (target: within 2x)\n", ratio(ranking, pass).c_str());
}

void local_embedding(int threads) {
    rag::SentenceModel model(QUORVEL_RAG_BENCH_MODEL_DIR, threads);
    const char* words[] = {"tell", "me", "about", "a", "time", "you", "handled", "the", "deadline", "with",
                           "your", "team", "on", "this", "project", "and", "what", "was", "the", "answer"};
    std::mt19937 gen(7);
    std::vector<std::string> texts;
    for (int t = 0, count = small_run() ? 4 : 64; t < count; ++t) {
        std::string text;
        for (int w = 0; w < 120; ++w) text += std::string(words[gen() % 20]) + (w % 12 == 11 ? ". " : " ");
        texts.push_back(text);
    }
    (void)model.embed({"warm up"});
    const auto before = model.timing();
    const auto t0 = Clock::now();
    for (int round = 0, rounds = small_run() ? 1 : 3; round < rounds; ++round) (void)model.embed(texts);
    const double total = std::chrono::duration<double>(Clock::now() - t0).count();
    const auto& after = model.timing();
    const double tokens = static_cast<double>(after.tokens - before.tokens);
    const double outside = std::chrono::duration<double>((after.tokenize - before.tokenize) +
                                                         (after.pooling - before.pooling))
                               .count();
    std::printf("  %d thread%s: %8.0f tokens/s, outside ONNX Runtime %.2f%% (tokenizer %.1f ms, pooling %.1f ms)\n",
                threads, threads == 1 ? " " : "s", tokens / total, 100.0 * outside / total,
                std::chrono::duration<double, std::milli>(after.tokenize - before.tokenize).count(),
                std::chrono::duration<double, std::milli>(after.pooling - before.pooling).count());
}

}  // namespace

int main() {
    similarity_search();
    std::printf("local embedding: %s texts of about 150 tokens, 6 layers x 384, batches of %zu\n",
                small_run() ? "1 x 4" : "3 x 64", rag::kEmbeddingBatch);
    local_embedding(1);
    local_embedding(4);
    return 0;
}
