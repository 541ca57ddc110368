/*
 * Runs the local embedding commands against a fake model hub on the loopback address, from the
 * first download to the finished vectors. The fixture passes the hub's address through an
 * environment variable and sets a cache folder inside the core's temp folder, so a test can see
 * both sides: requests counted at the hub and files left in the cache. Failures are produced by
 * holding, scripting or rerouting the hub's answers, or by switching to an address where nothing
 * listens. Several tests call again on the same core, because what must hold is how an earlier
 * success or failure affects the next call.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <future>

#include "model_hub.h"
#include "rag_fixture.h"

using namespace quorvel;
using namespace std::chrono_literals;
using quorvel::testing::ModelHub;
using quorvel::testing::RagCore;
using quorvel::testing::Response;
namespace fs = std::filesystem;

namespace {

const fs::path kFixture = QUORVEL_RAG_FIXTURE_DIR;

// An address where nothing listens.
std::string closed_address() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Zeroed, so the port is 0 and bind lets the system choose a free one; getsockname then reads
    // back which. The socket never listens and is closed before returning, so a connection to that
    // port should be refused at once rather than time out.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/model";
}

struct LocalModel : ::testing::Test {
    ModelHub hub{kFixture};
    RagCore core;
    // Its initial value reads `core`, so it must stay declared after it. The folder is not created
    // here; one test relies on its absence.
    fs::path cache = core.ctx.paths.local_data_dir / "embedding-models";

    void SetUp() override {
        use_hub(hub.base_url());
        rag::set_embedding_cache_dir(core.ctx, cache);
    }
    void TearDown() override { ::unsetenv(rag::kModelUrlVar); }
    // May be called again in the middle of a test: a later load attempt on the same core uses the
    // new address.
    void use_hub(const std::string& url) { ::setenv(rag::kModelUrlVar, url.c_str(), 1); }

    Answer embed(const std::vector<std::string>& texts) {
        return core.call("create_local_embeddings", {{"request", {{"texts", texts}}}});
    }
    static std::vector<double> row(const Json& v) { return v.get<std::vector<double>>(); }
    // The largest difference in a single coordinate, not the Euclidean distance. `b` must be at
    // least as long as `a`, and an empty `a` gives 0.
    static double distance(const std::vector<double>& a, const std::vector<double>& b) {
        double d = 0;
        for (std::size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(a[i] - b[i]));
        return d;
    }
    // Counts requests, not successes, so a retry or a failed answer raises the number as well.
    std::size_t downloads() const {
        std::size_t n = 0;
        for (const char* f : rag::kModelFiles) n += hub.requests_for(f);
        return n;
    }
    std::vector<std::string> cache_files() const {
        std::vector<std::string> out;
        std::error_code ec;
        // With the error code form, a folder that does not exist gives an empty list instead of an
        // exception. Directory order is unspecified, hence the sort.
        for (const auto& e : fs::directory_iterator(cache, ec)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// In sorted order, to compare directly with cache_files(). Equality also proves that no temporary
// download file was left over.
const std::vector<std::string> kAllFiles = {"config.json", "model.onnx", "special_tokens_map.json", "tokenizer.json",
                                            "tokenizer_config.json"};

}  // namespace

TEST_F(LocalModel, EmbedsTextsIntoUnitVectorsAfterOneDownload) {
    Answer a = embed({"Tell me about a time", "hello world", "Tell me about a time"});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_EQ(a.value.size(), 3u);
    for (const Json& v : a.value) {
        ASSERT_EQ(v.size(), 384u);
        double norm = 0;
        for (const Json& x : v) {
            const double d = x.get<double>();
            EXPECT_EQ(static_cast<double>(static_cast<float>(d)), d);  // a 32-bit value, widened
            norm += d * d;
        }
        EXPECT_NEAR(std::sqrt(norm), 1.0, 1e-5);
    }
    // The same text at two places in one request must give the same vector. The lower bound on the
    // next line rules out a model that answers alike for different texts.
    EXPECT_LT(distance(row(a.value[0]), row(a.value[2])), 1e-6);
    EXPECT_GT(distance(row(a.value[0]), row(a.value[1])), 1e-3);
    EXPECT_EQ(cache_files(), kAllFiles);
    EXPECT_EQ(downloads(), 5u);

    // Loaded: nothing is fetched again.
    ASSERT_TRUE(embed({"hello"}).ok);
    // Answers with null when the model is ready, and the unchanged count of 5 shows that it
    // fetched nothing.
    Answer ensure = core.call("ensure_local_embedding_model");
    ASSERT_TRUE(ensure.ok) << ensure.error;
    EXPECT_TRUE(ensure.value.is_null());
    EXPECT_EQ(downloads(), 5u);
}

TEST_F(LocalModel, TextOverTheLimitEqualsItsTruncation) {
    std::string words, first;
    for (int i = 0; i < 700; ++i) {
        words += (i % 2 ? "beta " : "alpha ");
        // Index 509 is the 510th word, so `first` holds 510 words and `words` goes on to 700.
        // Nearly equal vectors mean that the last 190 words had no influence.
        if (i == 509) first = words;
    }
    Answer a = embed({words});
    Answer b = embed({first});
    ASSERT_TRUE(a.ok && b.ok) << a.error << b.error;
    EXPECT_LT(distance(row(a.value[0]), row(b.value[0])), 1e-5);
}

TEST_F(LocalModel, ThreeHundredTextsComeBackInOrder) {
    std::vector<std::string> texts;
    // Two of three texts get the longer ending, so texts of different length share one request.
    for (int i = 0; i < 300; ++i) texts.push_back("note " + std::to_string(i) + (i % 3 ? " about the wiki" : ""));
    Answer all = embed(texts);
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_EQ(all.value.size(), 300u);
    // Samples both ends and the two sides of 256. A text embedded alone must match its row in the
    // large request, so neither its position nor its longer neighbours may change the result.
    for (int i : {0, 1, 255, 256, 299}) {
        Answer one = embed({texts[static_cast<std::size_t>(i)]});
        EXPECT_LT(distance(row(all.value[static_cast<std::size_t>(i)]), row(one.value[0])), 1e-5) << i;
    }
}

TEST_F(LocalModel, EmptyRequestTouchesNothing) {
    // Any attempt to download would fail here, so a successful answer shows that an empty list
    // returns before the model is loaded.
    use_hub(closed_address());
    Answer a = embed({});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, Json::array());
    EXPECT_FALSE(fs::exists(cache));
    // `texts` is the array [1]: the type of the items is checked, and the refusal names the value
    // it found.
    a = core.call("create_local_embeddings", {{"request", {{"texts", {1}}}}});
    EXPECT_EQ(a.error,
              "invalid args `request` for command `create_local_embeddings`: invalid type: integer `1`, expected a "
              "string");
}

TEST_F(LocalModel, CallDuringTheWarmUpWaitsForItWithoutASecondDownload) {
    // The hub's handler for this file blocks until release(), which freezes the warm-up in the
    // middle of its download.
    hub.hold("model.onnx");
    TaskHandle warmup = rag::embedding_download_task(core.ctx, cache);
    // Wait until the warm-up has reached the hub. Otherwise the call below could come first and do
    // the download itself.
    ASSERT_TRUE(hub.server.wait_for_requests(1, 10s));
    // The warm-up holds the model while it downloads; this call waits.
    auto call = std::async(std::launch::async, [&] { return embed({"hello"}); });
    // A timeout is the wanted result: the call has neither failed nor returned while the model is
    // still on its way.
    EXPECT_EQ(call.wait_for(200ms), std::future_status::timeout);
    hub.release();
    Answer a = call.get();
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(warmup.join(30000));
    EXPECT_EQ(downloads(), 5u);
    EXPECT_EQ(hub.requests_for("model.onnx"), 1u);
}

TEST_F(LocalModel, NoHubFailsAndTheNextCallTriesAgain) {
    use_hub(closed_address());
    Answer a = embed({"hello"});
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // rest of the message, with its varying address, is left open.
    EXPECT_EQ(a.error.rfind("Failed to load local embedding model: could not download model.onnx from ", 0), 0u)
        << a.error;
    a = core.call("ensure_local_embedding_model");
    EXPECT_EQ(a.error.rfind("Failed to load local embedding model: ", 0), 0u) << a.error;
    EXPECT_TRUE(cache_files().empty());

    // The warm-up writes its failure to standard error.
    ::testing::internal::CaptureStderr();
    // The task still ends normally when the download fails; the failure shows up only as text.
    ASSERT_TRUE(rag::embedding_download_task(core.ctx, cache).join(30000));
    EXPECT_EQ(::testing::internal::GetCapturedStderr().rfind(
                  "Background embedding model download failed: Failed to load local embedding model: ", 0),
              0u);

    // Same core, working address: the failures above must not be remembered.
    use_hub(hub.base_url());
    a = embed({"hello"});
    ASSERT_TRUE(a.ok) << a.error;
}

TEST_F(LocalModel, CutDownloadLeavesNoFileThatIsLoadedLater) {
    const std::string model = hub.bytes_of("model.onnx");
    Response cut;
    // Half of the model's bytes, then the connection drops. The scripted answers are used up in
    // order, one for each attempt, before the hub's normal answer returns.
    cut.pieces = quorvel::testing::split_at(model.substr(0, model.size() / 2), {1000});
    cut.drop_after_pieces = true;
    hub.server.script_once("GET", "/model/model.onnx", cut);
    // A length that the body does not reach, on a connection that closes.
    Response short_body;
    short_body.headers.push_back({"Content-Length", std::to_string(model.size())});
    short_body.pieces = quorvel::testing::split_at(model.substr(0, 4096), {});
    short_body.chunked = false;
    short_body.drop_after_pieces = true;
    hub.server.script_once("GET", "/model/model.onnx", short_body);
    hub.server.script_once("GET", "/model/model.onnx", Response::text(404, "gone"));
    // A leftover of an earlier process that ended mid-download.
    fs::create_directories(cache);
    // Carries a temporary name, and the empty cache expected after the first failed attempt means
    // that such leftovers get cleared even when the download fails.
    std::ofstream(cache / "model.onnx.download-abc123") << "partial";

    // In the order of the scripted answers: the dropped body, the body shorter than its length,
    // then the 404.
    for (const char* expected :
         {"Failed to load local embedding model: download of model.onnx was cut off: ",
          "Failed to load local embedding model: download of model.onnx was cut off: ",
          "Failed to load local embedding model: could not download model.onnx from "}) {
        Answer a = embed({"hello"});
        EXPECT_EQ(a.error.rfind(expected, 0), 0u) << a.error;
        EXPECT_TRUE(cache_files().empty()) << cache_files().front();
    }
    Answer a = embed({"hello"});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(cache_files(), kAllFiles);
    // Three failed attempts and the one that succeeded.
    EXPECT_EQ(hub.requests_for("model.onnx"), 4u);
}

TEST_F(LocalModel, RedirectsOfTheHubAreFollowed) {
    // Replaces the hub's normal answer for this path. The Location has no host, so it has to be
    // resolved against the hub's own address.
    hub.server.route("GET", "/model/model.onnx", [](const quorvel::testing::RecordedRequest&) {
        return Response::text(302, "").with_header("Location", "/storage/model.onnx");
    });
    hub.server.route("GET", "/storage/model.onnx", [this](const quorvel::testing::RecordedRequest&) {
        return Response::text(200, hub.bytes_of("model.onnx"), "application/octet-stream");
    });
    Answer a = embed({"hello"});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(hub.server.requests_to("/storage/model.onnx").size(), 1u);
}

TEST_F(LocalModel, CacheFolderThatCannotBeCreated) {
    std::ofstream(core.temp.path() / "file") << "x";
    // The parent is a regular file, so creating the folder fails whatever rights the test runs
    // with.
    rag::set_embedding_cache_dir(core.ctx, core.temp.path() / "file" / "models");
    Answer a = core.call("ensure_local_embedding_model");
    EXPECT_EQ(a.error.rfind("Failed to create embedding cache dir: ", 0), 0u) << a.error;
}
