#include <gtest/gtest.h>
#include <stdlib.h>

#include "rag_fixture.h"
#include "standin/standin.h"

using namespace quorvel;
using quorvel::testing::RagCore;
using quorvel::testing::Response;
using quorvel::testing::Standin;

namespace {

struct Provider : ::testing::Test {
    Standin provider;
    RagCore core;

    // Set with a trailing slash on purpose of the path: requests must still arrive at
    // `/v1/embeddings`, without a double slash.
    void SetUp() override { ::setenv("QUORVEL_OPENAI_BASE_URL", (provider.base_url() + "/").c_str(), 1); }
    void TearDown() override { ::unsetenv("QUORVEL_OPENAI_BASE_URL"); }

    Answer embed(Json request) { return core.call("create_openai_embeddings", {{"request", std::move(request)}}); }
    static Json request(std::string key, std::vector<std::string> texts, std::string model = "text-embedding-3-small") {
        return Json{{"api_key", key}, {"model", model}, {"texts", texts}};
    }
};

}  // namespace

TEST_F(Provider, SendsOneRequestWithTheTrimmedKeyAndTheTextsInOrder) {
    provider.script("POST", "/v1/embeddings",
                    Response::json(200, {{"object", "list"},
                                         {"data", {{{"index", 0}, {"embedding", {0.25, -1}}},
                                                   {{"index", 1}, {"embedding", {1, 0.5}}}}}}));
    Answer a = embed(request("  sk-test \n", {"a", "b"}));
    ASSERT_TRUE(a.ok) << a.error;
    // The whole numbers -1 and 1 come back as -1.0 and 1.0, because the values are read as
    // floating point.
    EXPECT_EQ(a.value.dump(), "[[0.25,-1.0],[1.0,0.5]]");
    auto sent = provider.requests_to("/v1/embeddings");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-test");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    // Compared as exact text, so the order of the keys and the absence of further fields count
    // too.
    EXPECT_EQ(sent[0].body, R"({"input":["a","b"],"model":"text-embedding-3-small"})");

    // The array form of the request; a client of its own for every call.
    const auto connections = provider.accepted_connections();
    // By position: key, model, texts. The model name keeps its spaces in the body that is sent,
    // unlike the key, which is trimmed.
    a = core.call("create_openai_embeddings", {{"request", {"sk-test", " m ", {"x"}}}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(provider.requests_to("/v1/embeddings").back().body, R"({"input":["x"],"model":" m "})");
    EXPECT_EQ(provider.accepted_connections(), connections + 1);
}

TEST_F(Provider, NothingIsSentWithoutTextsOrKey) {
    // No texts and no key still succeeds, so the empty list is handled before the key is checked.
    Answer a = embed(request("", {}));
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.value, Json::array());
    a = embed(request("   ", {"one"}));
    EXPECT_EQ(a.error, "OpenAI API key is required for embeddings");
    // Trimming removes whitespace at the ends only, so the line break inside stays and the request
    // fails before it is sent. The error must not reveal the key.
    a = embed(request("sk-line\nbreak", {"one"}));
    EXPECT_EQ(a.error.rfind("Embedding request failed: ", 0), 0u) << a.error;
    EXPECT_EQ(a.error.find("sk-line"), std::string::npos);
    EXPECT_TRUE(provider.requests_to("/v1/embeddings").empty());

    a = embed(Json{{"api_key", "k"}, {"texts", {"a"}}});
    EXPECT_EQ(a.error,
              "invalid args `request` for command `create_openai_embeddings`: missing field `model`");
}

TEST_F(Provider, AnswersAreReadOrRefusedAsTheTableSays) {
    struct Case {
        Response response;
        bool ok;
        std::string expected;  // the answer's JSON, or the error
    };
    const std::string parse_error = "Failed to parse embeddings response: error decoding response body";
    // A request always carries two texts, yet answers with no vectors or with three are accepted:
    // the count is not compared. Vectors keep the order of the answer, so index 1 before index 0
    // gives [[2.0],[1.0]], and a missing index is fine. A null inside a vector, a missing
    // `embedding` or `data`, and a repeated key all give the same parse error. For other statuses
    // the body is appended to the error as it came, even when empty.
    const std::vector<Case> cases = {
        {Response::text(401, "B"), false, "OpenAI embeddings error 401 Unauthorized: B"},
        {Response::text(500, ""), false, "OpenAI embeddings error 500 Internal Server Error: "},
        {Response::text(599, "odd"), false, "OpenAI embeddings error 599 <unknown status code>: odd"},
        {Response::json(200, {{"data", Json::array()}}), true, "[]"},
        {Response::json(200, {{"data", {{{"index", 1}, {"embedding", {2}}}, {{"index", 0}, {"embedding", {1}}}}}}),
         true, "[[2.0],[1.0]]"},
        {Response::json(200, {{"data", {{{"embedding", {1}}}, {{"embedding", {2}}}, {{"embedding", {3}}}}}}), true,
         "[[1.0],[2.0],[3.0]]"},
        {Response::json(200, {{"data", {{{"embedding", {1, nullptr}}}}}}), false, parse_error},
        {Response::json(200, {{"data", {{{"index", 0}}}}}), false, parse_error},
        {Response::json(200, {{"result", Json::array()}}), false, parse_error},
        {Response::text(200, "not json"), false, parse_error},
        {Response::text(200, R"({"data":[],"data":[]})"), false, parse_error},
        {Response::text(200, R"({"data":[{"embedding":[1],"embedding":[2]}]})"), false, parse_error},
    };
    for (const auto& c : cases) {
        provider.script("POST", "/v1/embeddings", c.response);
        Answer a = embed(request("k", {"t1", "t2"}));
        EXPECT_EQ(a.ok, c.ok) << c.expected;
        // Compares whichever of the two came back, so a case with the wrong outcome also shows its
        // actual text.
        EXPECT_EQ(a.ok ? a.value.dump() : a.error, c.expected);
    }
}

TEST_F(Provider, UnreachableProviderIsASendFailure) {
    // Taken before the server stops, since the error has to name the full address that was tried.
    const std::string base = provider.base_url();
    provider.stop();
    Answer a = embed(request("k", {"t"}));
    EXPECT_EQ(a.error.rfind("Embedding request failed: error sending request for url (" + base + "/v1/embeddings): ", 0),
              0u)
        << a.error;
}
