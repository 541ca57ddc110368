/*
 * Exercises the `search_similar_embeddings` command from JSON request to ranked answer, and the
 * `rag::` scoring and ranking functions beneath it. Most tests build arguments with `request`,
 * send them through a fresh `RagCore`, and compare the parallel `indices` and `scores` arrays,
 * which run from best to worst. Two tests skip the command layer to check exact rounding and
 * overflow, and one sends raw text so that the parser itself is tested. No state passes from one
 * test to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "rag/search_request.h"
#include "rag/similarity.h"
#include "rag_fixture.h"

using namespace quorvel;
using quorvel::testing::RagCore;

namespace {

// Every part is taken as `Json` rather than as a typed vector or integer, so the error tests can
// put a string, a null or a negative number where a valid value belongs.
Json request(Json query, Json candidates, Json top_k) {
    return Json{{"request", {{"query_embedding", std::move(query)}, {"candidates", std::move(candidates)},
                             {"top_k", std::move(top_k)}}}};
}

// Builds the full message that wraps each argument error, so a test names only the cause. The
// comparison is on exact text, so a change of wording in the command breaks these tests.
std::string invalid(const std::string& cause) {
    return "invalid args `request` for command `search_similar_embeddings`: " + cause;
}

}  // namespace

TEST(Similarity, RanksAsTheTableSays) {
    RagCore core;
    // The cosine of 45 degrees: query {1, 1} against {1, 0} gives a dot product of 1 over lengths
    // sqrt(2) and 1.
    const double r2 = 1.0 / std::sqrt(2.0);
    struct Case {
        const char* what;
        Json args;
        std::vector<std::uint64_t> indices;
        std::vector<double> scores;
    };
    // Worked row "lengths, zero vector, opposite": {3, 4} has length 5 and {6, 8} has length 10,
    // so 50 / 50 scores 1. {-3, -4} gives -25 / 25, which is -1. A candidate of another length and
    // a zero vector both score 0 instead of failing, and as equals they keep their order, hence 0,
    // 2, 3, 1.
    const std::vector<Case> cases = {
        {"no candidates", request({1, 2}, Json::array(), 7), {}, {}},
        {"no candidates, top_k 0", request(Json::array(), Json::array(), 0), {}, {}},
        {"top_k 0 counts as 1", request({1, 0}, {{1, 0}, {0, 1}, {1, 1}}, 0), {0}, {1.0}},
        {"top_k over n", request({1, 0}, {{0, 1}, {1, 0}}, 5), {1, 0}, {1.0, 0.0}},
        {"empty query", request(Json::array(), {{1}, {2}, {3}}, 2), {0, 1}, {0.0, 0.0}},
        {"lengths, zero vector, opposite", request({3, 4}, {{6, 8}, {-3, -4}, {1, 0, 0}, {0, 0}}, 4), {0, 2, 3, 1},
         {1.0, 0.0, 0.0, -1.0}},
        {"ties keep candidate order", request({1, 0}, {{2, 0}, {1, 0}, {5, 0}}, 3), {0, 1, 2}, {1.0, 1.0, 1.0}},
        {"zero query", request({0, 0}, {{1, 0}, {0, 1}}, 2), {0, 1}, {0.0, 0.0}},
        {"45 degrees", request({1, 1}, {{1, 0}}, 1), {0}, {r2}},
        {"integers equal decimals", request({1, 2}, {{1.0, 2.0}, {1, 2}}, 2), {0, 1}, {1.0, 1.0}},
    };
    for (const auto& c : cases) {
        Answer a = core.call("search_similar_embeddings", c.args);
        ASSERT_TRUE(a.ok) << c.what << ": " << a.error;
        EXPECT_EQ(a.value["indices"].get<std::vector<std::uint64_t>>(), c.indices) << c.what;
        const auto scores = a.value["scores"].get<std::vector<double>>();
        // Stops here on a size mismatch, because the loop below indexes both vectors with the same
        // `i`.
        ASSERT_EQ(scores.size(), c.scores.size()) << c.what;
        for (std::size_t i = 0; i < scores.size(); ++i) EXPECT_DOUBLE_EQ(scores[i], c.scores[i]) << c.what;
        // The answer's keys in their order.
        EXPECT_EQ(a.value.begin().key(), "indices");
    }
}

TEST(Similarity, ScoreIsTakenWithSeparateRootsAndNoFusedMultiplyAdd) {
    // Values whose products round differently when fused; the expected value
    // is computed the long way, each product rounded on its own.
    std::vector<double> q = {0.1, 0.7, 1e-8, 3.3333333333333335};
    std::vector<double> c = {0.30000000000000004, 0.9, 7.0, 1.0 / 3.0};
    // `volatile` makes each intermediate value be stored as a plain double, so the compiler can
    // neither fuse a product with its sum nor carry extra precision along.
    volatile double dot = 0, qq = 0, cc = 0;
    for (std::size_t i = 0; i < q.size(); ++i) {
        volatile double p = q[i] * c[i];
        dot = dot + p;
        volatile double a = q[i] * q[i];
        qq = qq + a;
        volatile double b = c[i] * c[i];
        cc = cc + b;
    }
    // One root of the product `cc * qq` could round differently from two roots multiplied, so the
    // expected value takes them apart as the scorer must.
    volatile double roots = std::sqrt(static_cast<double>(cc)) * std::sqrt(static_cast<double>(qq));
    // Compared with exact equality, not `EXPECT_DOUBLE_EQ`: a difference in the last bit is just
    // what this test looks for.
    EXPECT_EQ(rag::cosine_score(q, c), dot / roots);
}

TEST(Similarity, OverflowingScoresStillRankEveryPosition) {
    rag::SearchSimilarRequest r;
    r.query_embedding = {1e300, 1e300};
    r.candidates.add(std::vector<double>{1e300, 1e300});  // sums overflow: not a number
    r.candidates.add(std::vector<double>{1, 0});
    r.top_k = 5;
    auto result = rag::search_similar(r);
    // For position 0 the dot product and both squared lengths become infinity, and infinity over
    // infinity is NaN. For position 1 the finite 1e300 is divided by infinity, which gives 0. The
    // NaN has to rank last and still be present, although it compares false with every number.
    EXPECT_EQ(result.indices, (std::vector<std::uint64_t>{1, 0}));
    Json json = rag::to_json(result);
    // JSON has no NaN, so the score is sent as null while its index stays in place.
    EXPECT_TRUE(json["scores"][1].is_null());
}

TEST(Similarity, MalformedRequestsAnswerTheArgumentError) {
    RagCore core;
    struct Case {
        Json args;
        std::string error;
    };
    // Each row breaks one thing in an otherwise usable request. The message names the offending
    // value and the type expected at that place: in candidates `{1, 2}` it is the first element,
    // 1, that stands where a sequence should.
    const std::vector<Case> cases = {
        {Json::object(), invalid("command search_similar_embeddings missing required key request")},
        {request({1}, {{1}}, -1), invalid("invalid value: integer `-1`, expected u64")},
        {request({1}, {{1}}, 1.5), invalid("invalid type: floating point `1.5`, expected u64")},
        {request({1}, {{1}}, "3"), invalid("invalid type: string \"3\", expected u64")},
        {request({1, "x"}, {{1}}, 1), invalid("invalid type: string \"x\", expected f64")},
        {request({1}, {{1}, {nullptr}}, 1), invalid("invalid type: null, expected f64")},
        {request({1}, {1, 2}, 1), invalid("invalid type: integer `1`, expected a sequence")},
        {Json{{"request", {{"query_embedding", {1}}, {"top_k", 1}}}}, invalid("missing field `candidates`")},
        {Json{{"request", "x"}}, invalid("invalid type: string \"x\", expected struct SearchSimilarRequest")},
    };
    for (const auto& c : cases) {
        Answer a = core.call("search_similar_embeddings", c.args);
        EXPECT_FALSE(a.ok) << c.args.dump();
        EXPECT_EQ(a.error, c.error) << c.args.dump();
    }
}

TEST(Similarity, RequestTextIsReadDirectly) {
    RagCore core;
    // Hands the text over unparsed, so key order, repeated keys and broken JSON reach the command
    // as written. The result is read right after `dispatch_text` returns, so the callback must
    // have run by then.
    auto run = [&](std::string text) {
        std::optional<Answer> got;
        core.ctx.commands.dispatch_text("search_similar_embeddings", std::move(text), "main",
                                        [&](Answer a) { got = std::move(a); });
        return *got;
    };
    // Keys in any order, unknown keys and white space ignored.
    Answer a = run(R"( { "x": [1, {"y": null}], "request": { "top_k": 2, "extra": {"a": [1,2]},
                       "candidates": [[0, 1], [1e0, 0.0], []], "query_embedding": [2, 0] } } )");
    ASSERT_TRUE(a.ok) << a.error;
    // The scores are 0 for [0, 1], 1 for [1, 0] and 0 for the empty candidate. The empty one ties
    // with position 0 but comes later, so `top_k` 2 drops it.
    EXPECT_EQ(a.value.dump(), R"({"indices":[1,0],"scores":[1.0,0.0]})");

    // A field given twice is refused.
    a = run(R"({"request": {"top_k": 1, "top_k": 2, "candidates": [], "query_embedding": []}})");
    EXPECT_EQ(a.error, invalid("duplicate field `top_k`"));
    // Text that is no JSON counts as no arguments, as for every command.
    a = run("{\"request\": ");
    EXPECT_EQ(a.error, invalid("command search_similar_embeddings missing required key request"));
    // A number too large for 64 bits is refused as a top_k.
    a = run(R"({"request": {"top_k": 18446744073709551616, "candidates": [], "query_embedding": []}})");
    // The value is 2^64, one above the largest u64. Only the refusal is checked here, not its
    // text.
    EXPECT_FALSE(a.ok);
    // Trailing content after the arguments is not JSON.
    a = run(R"({"request": {"top_k": 1, "candidates": [], "query_embedding": []}} x)");
    EXPECT_EQ(a.error, invalid("command search_similar_embeddings missing required key request"));
}

TEST(Similarity, LargeRequestIsRankedInOnePass) {
    // 2,000 candidates of 384 values through the text path: the best is the
    // one equal to the query, and every position is ranked once.
    RagCore core;
    std::vector<double> query(384);
    for (std::size_t i = 0; i < query.size(); ++i) query[i] = std::sin(static_cast<double>(i));
    Json candidates = Json::array();
    for (int j = 0; j < 2000; ++j) {
        std::vector<double> v(384);
        for (std::size_t i = 0; i < v.size(); ++i) v[i] = std::cos(static_cast<double>(i * (j + 1)));
        // Position 1234 lies well inside the list, so it can come first only by its score and not
        // by its place in the input.
        if (j == 1234) v = query;
        candidates.push_back(v);
    }
    Answer a = core.call("search_similar_embeddings", request(query, candidates, 2000));
    ASSERT_TRUE(a.ok) << a.error;
    auto indices = a.value["indices"].get<std::vector<std::uint64_t>>();
    ASSERT_EQ(indices.size(), 2000u);
    EXPECT_EQ(indices[0], 1234u);
    EXPECT_DOUBLE_EQ(a.value["scores"][0].get<double>(), 1.0);
    // Sorting brings equal indices together. With the size check above, finding no equal
    // neighbours means 2,000 different positions.
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(std::adjacent_find(indices.begin(), indices.end()), indices.end());
}
