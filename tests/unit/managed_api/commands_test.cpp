// The "/v1" commands against the stand-in AI service: what each sends, what
// it answers, and its error texts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <string>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "managed_api/backend.h"
#include "managed_api/event_stream.h"
#include "managed_api/managed_api.h"
#include "standin/standin.h"
#include "support/fake_window_host.h"

namespace fs = std::filesystem;
namespace ma = quorvel::managed_api;
using quorvel::Answer;
using quorvel::Json;
using quorvel::testing::Piece;
using quorvel::testing::RecordedRequest;
using quorvel::testing::Response;
using quorvel::testing::Standin;

namespace {

// Distinctive on purpose of the checks: SetUp puts it in API_ACCESS_KEY, expect_backend_headers
// looks for it after "Bearer ", and the secret test searches the whole log and the event payloads
// for it. A short or ordinary word here could turn up in that text by chance.
constexpr const char* kKey = "sk-test-7f3a9c2e51d4";

// Some table rows below cut this text by position: they rely on it starting with the six
// characters "data: " and ending in two line feeds.
std::string delta(const std::string& content) { return quorvel::testing::sse_delta_line(content); }

class ManagedApiCommands : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes that run at the same time out of
        // each other's log directory.
        log_dir_ = fs::temp_directory_path() /
                   ("managed_api_test_" + std::to_string(::getpid()) + "_" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that ended before TearDown may have left a directory of this name, and its old
        // lines would satisfy or break the log searches.
        fs::remove_all(log_dir_);
        quorvel::app_log::init(log_dir_);
        // The slash at the end is deliberate. The log checks expect base_url() followed directly
        // by "/v1/...", so the commands have to join the two without doubling it. Tests set this
        // variable again after SetUp and see the effect, because it is read when a command runs,
        // not when it is registered.
        setenv("APP_ENDPOINT", (standin_.base_url() + "/").c_str(), 1);
        setenv("API_ACCESS_KEY", kKey, 1);
        // Turns the "[latency]" lines on. The tests that expect no such line depend on this too:
        // with the switch off, their checks would pass whatever the command did.
        setenv("QUORVEL_LATENCY_LOG", "1", 1);
        ma::register_commands(ctx_);
    }
    void TearDown() override {
        // The log is closed first so that its file is no longer open when the directory is
        // removed.
        quorvel::app_log::shutdown();
        fs::remove_all(log_dir_);
        // The endpoint and the key keep their last values here; SetUp gives both again before the
        // next test makes a call.
        unsetenv("QUORVEL_LATENCY_LOG");
    }

    // Waits for the command and returns its Answer: ok tells the outcome, value holds the result
    // and error the text. A failed command comes back as an Answer, so tests can compare error
    // directly.
    Answer call(const std::string& name, Json args = Json::object()) { return ctx_.commands.call(name, std::move(args)); }

    // The log file so far (flushed by closing the log).
    std::string log_text() {
        // Closing the log puts every line written so far in the file. It is opened again after
        // reading, so a test may go on calling commands and TearDown finds an open log to close.
        quorvel::app_log::shutdown();
        std::ifstream in(log_dir_ / "quorvel.log");
        std::stringstream ss;
        ss << in.rdbuf();
        quorvel::app_log::init(log_dir_);
        return ss.str();
    }

    // Also checks that the command sent exactly one request to the path, so a hidden retry fails
    // the test. It uses EXPECT because GoogleTest's ASSERT macros need a function that returns
    // void; the empty record then avoids front() on an empty list.
    RecordedRequest only_request(const std::string& path) {
        auto list = standin_.requests_to(path);
        EXPECT_EQ(list.size(), 1u) << path;
        return list.empty() ? RecordedRequest{} : list.front();
    }

    // The headers shared by the commands. Counting Authorization catches a header that was added
    // twice, which comparing one value would not show. An Expect header would make the client wait
    // for an interim answer before it sends the body, so it must be absent.
    void expect_backend_headers(const RecordedRequest& r) {
        EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kKey);
        EXPECT_EQ(r.header("app_version"), "0.1.30");
        EXPECT_EQ(r.header_count("Authorization"), 1u);
        EXPECT_FALSE(r.header("Expect"));
    }

    Standin standin_;
    quorvel::TaskRuntime runtime_;
    quorvel::testing::FakeWindowHost host_;
    fs::path log_dir_;
    quorvel::AppContext ctx_{runtime_, host_, quorvel::AppPaths::under(fs::temp_directory_path() / "managed_api_paths")};
    quorvel::EventRecorder events_{ctx_.events};
};

// ------------------------------------------------------------------- chat

TEST_F(ManagedApiCommands, ErrorsInTheCommonFormatShowTheirMessage) {
    standin_.require_key("another-key");
    const std::string expected = "Server error (401): Incorrect API key provided";
    EXPECT_EQ(call("chat_stream_via_backend", {{"requestBody", Json::object()}}).error, expected);
    EXPECT_EQ(call("fetch_usage").error, expected);
    EXPECT_EQ(call("stt_warm_via_backend").error, expected);
    EXPECT_EQ(call("embeddings_via_backend", {{"texts", {"a"}}}).error, expected);
    EXPECT_EQ(call("prep_fetch_jd_via_backend", {{"request", {{"url", "u"}}}}).error, expected);
    // Lifts the key check; otherwise the 401 would come back in place of the scripted stream.
    standin_.require_key(std::nullopt);

    // An error inside the stream is still the whole value as compact JSON.
    standin_.script_once("POST", "/v1/chat/completions",
                         Response::event_stream({{delta("a") +
                                                      R"(data: {"error":{"message":"The server is overloaded","type":"server_error","param":null,"code":null}})"
                                                      "\n\n",
                                                  {}}}));
    // The keys stay in the order the service sent them: message, type, param, code. A JSON type
    // that sorts its keys would put code first and change this text.
    EXPECT_EQ(call("chat_stream_via_backend", {{"requestBody", Json::object()}}).error,
              R"(Server error: {"message":"The server is overloaded","type":"server_error","param":null,"code":null})");
}

TEST_F(ManagedApiCommands, ChatStreamsPiecesAndCompletes) {
    // The empty third piece is there to show that a piece with no text still gets its own event
    // and does not end the stream.
    standin_.script("POST", "/v1/chat/completions",
                    Response::chat_stream({"Hel", "lo", "", " world"}).with_header("x-request-id", "req-42"));
    // Built to test the image count in the log: one image_url part in the first message, two in
    // the second, none in the third, so images=3. The bare string "x" in a content list and the
    // plain string content must be passed over without an error. The command adds "stream" itself,
    // as the body has none.
    Json body = {{"cacheable_system", "sys"},
                 {"messages",
                  Json::array({{{"role", "user"},
                                {"content", Json::array({{{"type", "image_url"}, {"image_url", {{"url", "a"}}}},
                                                         {{"type", "text"}, {"text", "t"}}})}},
                               {{"role", "user"},
                                {"content", Json::array({{{"type", "image_url"}}, {{"type", "image_url"}}, "x"})}},
                               {{"role", "assistant"}, {"content", "plain"}}})}};
    Answer a = call("chat_stream_via_backend", {{"requestBody", body}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "Hello world");

    auto chunks = events_.payloads("chat_stream_chunk");
    EXPECT_EQ(chunks, (std::vector<Json>{"Hel", "lo", "", " world"}));
    EXPECT_EQ(events_.payloads("chat_stream_complete"), std::vector<Json>{"Hello world"});
    // The complete event follows the last piece.
    auto all = events_.all();
    // back() on an empty list is undefined, so the test stops here if no event was recorded.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().event, "chat_stream_complete");

    RecordedRequest r = only_request("/v1/chat/completions");
    EXPECT_EQ(r.method, "POST");
    expect_backend_headers(r);
    // The client library or the command could each set this header; the count shows that it goes
    // out once.
    EXPECT_EQ(r.header_count("Content-Type"), 1u);
    EXPECT_EQ(r.header("Content-Type"), "application/json");
    nlohmann::json sent = r.json();
    EXPECT_EQ(sent["stream"], true);
    body["stream"] = true;
    // Both sides are parsed into the type that sorts its keys, so this compares content alone. The
    // next check compares the bytes: the keys stay in the order given, with the added "stream"
    // last.
    EXPECT_EQ(sent, nlohmann::json::parse(body.dump()));
    EXPECT_EQ(r.body, body.dump());  // compact

    std::string log = log_text();
    const std::string url = standin_.base_url() + "/v1/chat/completions";
    EXPECT_NE(log.find("[quorvel-api][INFO] POST " + url + " images=3 stream=true"), std::string::npos) << log;
    EXPECT_NE(log.find("[latency][INFO] [latency] stage=llm_request api_url=" + url + " duration_ms="),
              std::string::npos)
        << log;
    // The id comes from the x-request-id header of the scripted response.
    EXPECT_NE(log.find(" status=200 request_id=req-42\n"), std::string::npos) << log;
}

TEST_F(ManagedApiCommands, ChatKeepsStreamFlagAndNonObjectBodies) {
    // Not streamed, the service answers with one completion object: no data
    // line, so no answer.
    EXPECT_EQ(call("chat_stream_via_backend", {{"requestBody", {{"stream", false}, {"messages", "x"}}}}).error,
              ma::kEmptyAnswerError);
    // An array has no place for a "stream" key, so the body has to go out unchanged as [1,2].
    ASSERT_TRUE(call("chat_stream_via_backend", {{"requestBody", Json::array({1, 2})}}).ok);
    // A "stream" that is already there is kept even when it is not a boolean; the service gets the
    // string "yes", not true.
    ASSERT_TRUE(call("chat_stream_via_backend", {{"requestBody", {{"stream", "yes"}}}}).ok);
    auto reqs = standin_.requests_to("/v1/chat/completions");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].json()["stream"], false);
    EXPECT_EQ(reqs[1].body, "[1,2]");
    EXPECT_EQ(reqs[2].json()["stream"], "yes");
    std::string log = log_text();
    EXPECT_NE(log.find("images=0 stream=false"), std::string::npos);
    // The search starts at the first request's line, so the match belongs to a later one. There
    // the flag is missing (an array) or not a boolean ("yes"), and the log then says stream=true.
    EXPECT_EQ(log.find("images=0 stream=true", log.find("images=0 stream=false")) != std::string::npos, true);
}

TEST_F(ManagedApiCommands, ChatPiecesSplitAcrossNetworkWrites) {
    // A three-byte character and a data line cut over separate TCP writes.
    std::string stream = ": hello\r\n" + delta("\xE2\x82\xAC 1") + "event: x\n" + delta("two") + "data: [DONE]\n";
    std::size_t euro = stream.find('\xE2');
    // The cuts fall inside the comment line (": hel" and "lo"), after the first and second byte of
    // the euro sign, further on in the same data line, and between "data:" and " [DONE]". The
    // pause of 15 ms makes it likely that the client reads the parts separately. Decoding each
    // part by itself would damage the character, so bytes must be gathered until the line is
    // whole.
    standin_.script("POST", "/v1/chat/completions",
                    Response::event_stream(quorvel::testing::split_at(
                        stream, {5, euro + 1, euro + 2, euro + 10, stream.size() - 8}, std::chrono::milliseconds(15))));
    Answer a = call("chat_stream_via_backend", {{"requestBody", Json::object()}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(events_.payloads("chat_stream_chunk"), (std::vector<Json>{"\xE2\x82\xAC 1", "two"}));
    EXPECT_EQ(a.value, "\xE2\x82\xAC 1two");
}

TEST_F(ManagedApiCommands, ChatRequestIdTagsEveryEvent) {
    standin_.script("POST", "/v1/chat/completions", Response::chat_stream({"a", "b"}));
    Answer a = call("chat_stream_via_backend", {{"requestBody", Json::object()}, {"requestId", "r-1"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "ab");
    // With a requestId the payload becomes an object that carries the id; without one it is the
    // bare string, as in ChatStreamsPiecesAndCompletes. The answer's value is the plain text in
    // both cases.
    EXPECT_EQ(events_.payloads("chat_stream_chunk"),
              (std::vector<Json>{{{"requestId", "r-1"}, {"chunk", "a"}}, {{"requestId", "r-1"}, {"chunk", "b"}}}));
    EXPECT_EQ(events_.payloads("chat_stream_complete"), (std::vector<Json>{{{"requestId", "r-1"}, {"content", "ab"}}}));
    // The id is the window's own, never sent to the service.
    EXPECT_EQ(only_request("/v1/chat/completions").body.find("r-1"), std::string::npos);
}

TEST_F(ManagedApiCommands, ChatTwoConcurrentAnswersStayApart) {
    // The pause between pieces keeps both answers open at the same time, so that their events can
    // mix. This script serves both requests.
    standin_.script("POST", "/v1/chat/completions",
                    Response::chat_stream({"x1", "x2", "x3"}, std::chrono::milliseconds(20)));
    // The callbacks hold references to these promises. Both futures are waited for below, so the
    // promises are still there when the answers arrive, and the events are read only after both
    // commands have answered.
    std::promise<Answer> first, second;
    ctx_.commands.dispatch("chat_stream_via_backend", {{"requestBody", Json::object()}, {"requestId", "A"}}, "main",
                           [&](Answer a) { first.set_value(std::move(a)); });
    ctx_.commands.dispatch("chat_stream_via_backend", {{"requestBody", Json::object()}, {"requestId", "B"}}, "main",
                           [&](Answer a) { second.set_value(std::move(a)); });
    EXPECT_EQ(first.get_future().get().value, "x1x2x3");
    EXPECT_EQ(second.get_future().get().value, "x1x2x3");
    // The two answers share one list of events, in whatever order the pieces arrived. Joining by
    // requestId separates them, and the joined text also shows that the order within each answer
    // was kept.
    std::map<std::string, std::string> joined;
    for (const auto& p : events_.payloads("chat_stream_chunk")) joined[p["requestId"]] += p["chunk"].get<std::string>();
    EXPECT_EQ(joined["A"], "x1x2x3");
    EXPECT_EQ(joined["B"], "x1x2x3");
}

TEST_F(ManagedApiCommands, ChatFailureStatuses) {
    struct Row {
        Response response;
        std::string error;
    };
    // The markers show exactly where the log cuts: E at index 499 is the last of the first 500
    // characters and F at index 500 is the first one left out. The log must hold the text up to E
    // and must not hold the text up to F.
    std::string long_body(600, 'z');
    long_body[499] = 'E';
    long_body[500] = 'F';
    // A failure body cut off by the service cannot be read.
    Response cut = Response::text(502, "");
    cut.pieces = {Piece{"{\"error\":\"half", {}}};
    // Closes the connection after the half body, so reading it fails. The error then keeps the
    // status but uses a fixed text in place of the fragment.
    cut.drop_after_pieces = true;
    // A 402 becomes quota_exceeded whatever its body says. In the third row a top-level message
    // "M" wins over the "x" inside error. A body that is not JSON is shown as it is, and the
    // answer keeps all 600 characters of the long one although the log shortens it.
    std::vector<Row> rows = {
        {Response::json(402, {{"error", "Quota"}}), "quota_exceeded"},
        {Response::json(401, {{"detail", "Invalid key"}}), "Server error (401): Invalid key"},
        {Response::json(500, {{"error", {{"message", "x"}}}, {"message", "M"}}), "Server error (500): M"},
        {Response::text(503, "<html>down</html>", "text/html"), "Server error (503): <html>down</html>"},
        {Response::text(500, long_body), "Server error (500): " + long_body},
        {cut, "Server error (502): Unknown server error"},
    };
    for (auto& row : rows) {
        standin_.script_once("POST", "/v1/chat/completions", row.response);
        Answer a = call("chat_stream_via_backend", {{"requestBody", Json::object()}});
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, row.error);
    }
    // A request refused by its status emits neither a piece nor a complete event, so the window
    // learns of it from the answer alone.
    EXPECT_TRUE(events_.all().empty());
    std::string log = log_text();
    EXPECT_NE(log.find("stage=llm_request"), std::string::npos);
    // The scripted response has no x-request-id header, and the log writes a dash in its place.
    EXPECT_NE(log.find("status=402 request_id=-"), std::string::npos) << log;
    EXPECT_NE(log.find("chat completions failed status=401 body={\"detail\":\"Invalid key\"}\n"), std::string::npos);
    // The failure line holds the first 500 characters only.
    EXPECT_NE(log.find("chat completions failed status=500 body=" + long_body.substr(0, 500) + "\n"),
              std::string::npos);
    EXPECT_EQ(log.find(long_body.substr(0, 501)), std::string::npos);
    EXPECT_NE(log.find("chat completions failed status=502 body=Unknown server error\n"), std::string::npos) << log;
}

TEST_F(ManagedApiCommands, ChatStreamShapesAndEndings) {
    using quorvel::testing::sse_chunk_line;
    // U+1F600 in UTF-8. Its UTF-16 form is the pair D83D DE00, which the two escapes below share
    // between them.
    const std::string grin = "\xF0\x9F\x98\x80";
    // Pieces cut by UTF-16 units, and the body cut again by the network in
    // the middle of each escape.
    std::string halves = sse_chunk_line({{"role", "assistant"}});
    // Written by hand because half a pair has no valid UTF-8 form. The raw string keeps the
    // backslash, so the service sends the escape itself. The high half has to be held back here
    // and joined with the low half that opens the next piece, which gives "ab" and then the whole
    // character with "cd".
    halves += "data: " + std::string(R"({"choices":[{"index":0,"delta":{"content":"ab\ud83d"},"finish_reason":null}]})") + "\n\n";
    halves += "data: " + std::string(R"({"choices":[{"index":0,"delta":{"content":"\ude00cd"},"finish_reason":null}]})") + "\n\n";
    halves += sse_chunk_line(Json::object(), "stop") + "data: [DONE]\n\n";
    std::vector<std::size_t> inside_escapes;
    for (auto at = halves.find("\\u"); at != std::string::npos; at = halves.find("\\u", at + 1))
        inside_escapes.push_back(at + 3);
    // Guards the row that uses these cuts: if another escape got into the text, or one went
    // missing, the row would test something else.
    ASSERT_EQ(inside_escapes.size(), 2u);
    // chunks lists the pieces expected before the end, for failing rows too. error is compared as
    // a prefix, since a read error goes on with the client library's own words.
    struct Row {
        const char* name;
        Response response;
        std::vector<Json> chunks;
        std::string error;  // empty: success
    };
    // The connection closes in the middle of the third data line. The two complete pieces have
    // been reported by then, and the fragment must not become a piece.
    Response dropped = Response::event_stream({{delta("one"), {}}, {delta("two") + "data: {\"cho", {}}});
    dropped.drop_after_pieces = true;
    // An error object ends the answer, so the later "never" is not reported. A delta without
    // content gives no piece, while an empty content gives an empty one. A last line without a
    // line feed is dropped, yet the answer succeeds even with no [DONE]. In the CR row, substr(6,
    // size - 8) removes "data: " in front and the two line feeds behind, leaving the bare JSON for
    // other prefixes and line ends.
    std::vector<Row> rows = {
        {"dropped mid-stream", dropped, {"one", "two"}, "Stream read error: "},
        {"error object after pieces",
         Response::event_stream({{delta("a") + delta("b") + "data: {\"error\":{\"code\":\"overloaded\"}}\n", {}},
                                 {delta("never"), {}}}),
         {"a", "b"},
         "Server error: {\"code\":\"overloaded\"}"},
        {"only a role delta",
         Response::event_stream({{"data: {\"choices\":[{\"delta\":{\"role\":\"assistant\"}}]}\n\ndata: [DONE]\n", {}}}),
         {},
         ma::kEmptyAnswerError},
        {"plain JSON completion",
         Response::json(200, {{"choices", Json::array({{{"message", {{"content", "hi"}}}}})}}),
         {},
         ma::kEmptyAnswerError},
        {"last line without a line feed",
         Response::event_stream({{delta("kept") + "data: {\"choices\":[{\"delta\":{\"content\":\"lost\"}}]}", {}}}),
         {"kept"},
         ""},
        // The shapes of OpenAI-compatible services.
        {"role first, finish_reason last: the default stream", Response::chat_stream({"Hel", "lo"}), {"Hel", "lo"}, ""},
        {"a first delta with role and an empty content, as OpenAI sends it",
         Response::event_stream({{sse_chunk_line({{"role", "assistant"}, {"content", ""}}) + delta("Hi") +
                                      sse_chunk_line(Json::object(), "stop") + "data: [DONE]\n\n",
                                  {}}}),
         {"", "Hi"},
         ""},
        {"a character cut into UTF-16 halves, cut again by the network",
         Response::event_stream(quorvel::testing::split_at(halves, inside_escapes, std::chrono::milliseconds(5))),
         {"ab", grin + "cd"},
         ""},
        {"data: without a space and CR line ends",
         Response::event_stream({{"data:" + delta("x").substr(6, delta("x").size() - 8) + "\r" + "data:" +
                                      delta("y").substr(6, delta("y").size() - 8) + "\r\rdata:[DONE]\r",
                                  {}}}),
         {"x", "y"},
         ""},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The rows share one fixture, so the events of the row before would otherwise be counted
        // again.
        events_.clear();
        standin_.script_once("POST", "/v1/chat/completions", row.response);
        Answer a = call("chat_stream_via_backend", {{"requestBody", Json::object()}});
        // Checked before the outcome is looked at: pieces already reported stay reported when the
        // answer fails later.
        EXPECT_EQ(events_.payloads("chat_stream_chunk"), row.chunks);
        if (row.error.empty()) {
            ASSERT_TRUE(a.ok) << a.error;
            std::string joined;
            for (const auto& c : row.chunks) joined += c.get<std::string>();
            EXPECT_EQ(a.value, joined);
            EXPECT_EQ(events_.payloads("chat_stream_complete"), std::vector<Json>{joined});
        } else {
            EXPECT_FALSE(a.ok);
            EXPECT_EQ(a.error.rfind(row.error, 0), 0u) << a.error;
            // The complete event stands for success alone; a window that has shown pieces must
            // take the failure from the answer.
            EXPECT_TRUE(events_.payloads("chat_stream_complete").empty());
        }
    }
}

TEST_F(ManagedApiCommands, UnreachableServiceGivesSendFailureTexts) {
    // Nothing is expected to listen on port 1 of this machine, so the connection is refused at
    // once and no outside network is needed.
    setenv("APP_ENDPOINT", "http://127.0.0.1:1", 1);
    // Entry i belongs to names[i] below, so a new command has to be added at the same place in
    // both lists. The arguments are all valid, for instance "aGk=" is proper base64; a bad one
    // would fail earlier, with a text about the argument and not about sending.
    const std::vector<std::pair<std::string, Json>> calls = {
        {"Failed to make chat request: ", {{"requestBody", Json::object()}}},
        {"Failed to make STT request: ", {{"audioBase64", "aGk="}}},
        {"Failed to make STT warm request: ", Json::object()},
        {"Failed to make embeddings request: ", {{"texts", {"a"}}}},
        {"Failed to make usage request: ", Json::object()},
        {"Prep request failed: ", {{"request", {{"messages", Json::array()}}}}},
        {"Prep request failed: ", {{"request", {{"prep_markdown", "m"}, {"instruction", "i"}}}}},
        {"Prep request failed: ", {{"request", {{"url", "u"}}}}},
        {"Failed to make prep research request: ", {{"request", {{"job_description", "j"}}}}},
    };
    const std::vector<std::string> names = {"chat_stream_via_backend", "stt_transcribe_via_backend",
                                            "stt_warm_via_backend",    "embeddings_via_backend",
                                            "fetch_usage",             "prep_chat_via_backend",
                                            "prep_refine_via_backend", "prep_fetch_jd_via_backend",
                                            "prep_research_via_backend"};
    for (std::size_t i = 0; i < calls.size(); ++i) {
        Answer a = call(names[i], calls[i].second);
        EXPECT_FALSE(a.ok) << names[i];
        EXPECT_EQ(a.error.rfind(calls[i].first, 0), 0u) << a.error;
        EXPECT_GT(a.error.size(), calls[i].first.size()) << "the client's description follows";
        // A given address that cannot be reached is reported as it is.
        EXPECT_EQ(a.error.find(ma::kNotSetUpMark), std::string::npos) << a.error;
    }
    // An empty base URL cannot be sent either.
    setenv("APP_ENDPOINT", "", 1);
    Answer a = call("fetch_usage");
    EXPECT_EQ(a.error.rfind("Failed to make usage request: ", 0), 0u) << a.error;
    // No response head, no latency line.
    EXPECT_EQ(log_text().find("[latency]"), std::string::npos);
}

TEST_F(ManagedApiCommands, ARefusalOfARequestWithoutAKeySaysNoServiceIsSetUp) {
    // The variable is removed, not emptied. Without it the request is still sent, and the hint is
    // added only once the service has refused.
    unsetenv("API_ACCESS_KEY");
    struct Row {
        Response response;
        std::string error;
    };
    // The hint goes in front of the usual text for 401 and 403, so the service's own reason can
    // still be read after it.
    std::vector<Row> rows = {
        {Response::json(401, {{"detail", "Invalid access key"}}),
         "no AI service is set up (API_ACCESS_KEY is not set): Server error (401): Invalid access key"},
        {Response::json(403, {{"detail", "Forbidden"}}),
         "no AI service is set up (API_ACCESS_KEY is not set): Server error (403): Forbidden"},
        // Other failures are not about the key.
        {Response::json(402, {{"error", "Quota"}}), "quota_exceeded"},
        {Response::json(503, {{"error", "down"}}), "Server error (503): down"},
    };
    for (auto& row : rows) {
        standin_.script_once("POST", "/v1/chat/completions", row.response);
        EXPECT_EQ(call("chat_stream_via_backend", {{"requestBody", Json::object()}}).error, row.error);
    }
    // A second command with the same refusal shows that the hint does not belong to chat alone.
    standin_.script_once("POST", "/v1/stt/transcribe", Response::json(401, {{"detail", "Invalid access key"}}));
    EXPECT_EQ(call("stt_transcribe_via_backend", {{"audioBase64", "aGk="}}).error,
              "no AI service is set up (API_ACCESS_KEY is not set): Server error (401): Invalid access key");
    setenv("API_ACCESS_KEY", kKey, 1);
}

// ----------------------------------------------------------------- secret

TEST_F(ManagedApiCommands, AccessKeyNeverInErrorsLogsOrEvents) {
    // A service that echoes the key back in its error body.
    standin_.script("POST", "/v1/chat/completions",
                    Response::text(401, std::string("bad key ") + kKey + " rejected"));
    // The key is in a JSON error field here and in plain text above, so both ways of reading a
    // failure body have to mask it.
    standin_.script("GET", "/v1/usage", Response::json(500, {{"error", std::string("key ") + kKey}}));
    Answer chat = call("chat_stream_via_backend", {{"requestBody", Json::object()}});
    Answer usage = call("fetch_usage");
    // Only the key is replaced; the words around it stay, so the message still helps.
    EXPECT_EQ(chat.error, "Server error (401): bad key *** rejected");
    EXPECT_EQ(usage.error, "Server error (500): key ***");
    std::string log = log_text();
    // The failure line in the log is written from the body too, so it needs the same masking as
    // the answer.
    EXPECT_NE(log.find("chat completions failed status=401 body=bad key *** rejected"), std::string::npos) << log;
    EXPECT_EQ(log.find(kKey), std::string::npos);
    for (const auto& e : events_.all()) EXPECT_EQ(e.payload.dump().find(kKey), std::string::npos);
}

TEST_F(ManagedApiCommands, ControlCharactersInKeyOrUrlAreRefusedBeforeSending) {
    // Sent as it is, the CR LF would end the Authorization line and make "X-Evil" a header of its
    // own. The command has to refuse the key, and the error may name the problem but must not
    // quote the value.
    const std::string secret = std::string("sk-secret-value-123\r\nX-Evil: 1");
    setenv("API_ACCESS_KEY", secret.c_str(), 1);
    Answer chat = call("chat_stream_via_backend", {{"requestBody", Json::object()}});
    EXPECT_FALSE(chat.ok);
    EXPECT_EQ(chat.error.rfind("Failed to make chat request: invalid access key", 0), 0u) << chat.error;
    EXPECT_EQ(chat.error.find("sk-secret"), std::string::npos);
    Answer warm = call("stt_warm_via_backend");
    EXPECT_EQ(warm.error.rfind("Failed to make STT warm request: invalid access key", 0), 0u) << warm.error;

    setenv("API_ACCESS_KEY", kKey, 1);
    // The same rule for the address: these line breaks would end the request line early and begin
    // a second request. The key is restored first so that the error can only be about the URL.
    setenv("APP_ENDPOINT", (standin_.base_url() + "/v1/usage HTTP/1.1\r\nX-Evil: 1\r\n\r\nGET ").c_str(), 1);
    Answer usage = call("fetch_usage");
    EXPECT_EQ(usage.error.rfind("Failed to make usage request: invalid base URL", 0), 0u) << usage.error;
    EXPECT_TRUE(standin_.requests().empty());
    EXPECT_EQ(log_text().find("sk-secret"), std::string::npos);
}

// -------------------------------------------------------------------- stt

TEST_F(ManagedApiCommands, TranscribeSendsTheFormAndReadsTheText) {
    // The header value holds a control character, which must not get into the log; the log check
    // below expects a dash in place of this id.
    standin_.script("POST", "/v1/stt/transcribe",
                    Response::json(200, {{"text", "hello there"}, {"lang", "en"}}).with_header("x-request-id", "t\x01"));
    // The length is given because the bytes include zeros; without it the string would end after
    // "RIFF".
    std::string wav("RIFF\0\0\xFF\x01", 8);
    std::string b64 = "UklGRgAA/wE=";
    // Each argument shows one rule: the "data:audio/wav;base64," front is removed before decoding,
    // a prompt of blanks is left out of the form, and partial goes into the query and not into a
    // form part. That leaves three parts: file, language and stt_mode.
    Answer a = call("stt_transcribe_via_backend", {{"audioBase64", "data:audio/wav;base64," + b64},
                                                   {"language", " en"},
                                                   {"prompt", "   "},
                                                   {"partial", true},
                                                   {"sttMode", "groq_only"}});
    ASSERT_TRUE(a.ok) << a.error;
    // The result is built anew from the text: "lang" from the service is not passed on, and error
    // is present as null.
    EXPECT_EQ(a.value, (Json{{"success", true}, {"transcription", "hello there"}, {"error", nullptr}}));

    RecordedRequest r = only_request("/v1/stt/transcribe");
    EXPECT_EQ(r.query, "partial=true");
    expect_backend_headers(r);
    // The boundary is chosen by the client, so only the part before it can be compared.
    EXPECT_EQ(r.header("Content-Type").value_or("").rfind("multipart/form-data; boundary=", 0), 0u);
    ASSERT_EQ(r.multipart.size(), 3u);
    EXPECT_EQ(r.multipart[0].name, "file");
    EXPECT_EQ(r.multipart[0].filename, "audio.wav");
    EXPECT_EQ(r.multipart[0].content_type, "audio/wav");
    EXPECT_EQ(r.multipart[0].data, wav);
    EXPECT_EQ(r.multipart[1].name, "language");
    EXPECT_EQ(r.multipart[1].data, " en");  // kept as given
    // Only the audio part is a file. A plain field carries neither a file name nor a type of its
    // own.
    EXPECT_FALSE(r.multipart[1].filename);
    EXPECT_FALSE(r.multipart[1].content_type);
    EXPECT_EQ(r.multipart[2].name, "stt_mode");
    EXPECT_EQ(r.multipart[2].data, "groq_only");

    std::string log = log_text();
    EXPECT_NE(log.find("stage=partial_stt api_url=" + standin_.base_url() + "/v1/stt/transcribe?partial=true"),
              std::string::npos)
        << log;
    // audio_bytes counts the 8 decoded bytes, not the 12 base64 characters or the longer argument.
    EXPECT_NE(log.find("status=200 request_id=- audio_bytes=8\n"), std::string::npos) << log;
}

TEST_F(ManagedApiCommands, TranscribeEdges) {
    // Empty audio, no optional parts, final stage.
    Answer a = call("stt_transcribe_via_backend", {{"audioBase64", ""}, {"partial", false}, {"language", nullptr}});
    ASSERT_TRUE(a.ok) << a.error;
    // Has to come before the table below, whose rows send more requests to the same path.
    RecordedRequest r = only_request("/v1/stt/transcribe");
    EXPECT_EQ(r.query, "");
    ASSERT_EQ(r.multipart.size(), 1u);
    EXPECT_EQ(r.multipart[0].data, "");
    EXPECT_NE(log_text().find("stage=final_stt"), std::string::npos);

    struct Row {
        Response response;
        std::string prefix;
    };
    // An empty prefix marks the one row that succeeds: an empty text is a valid transcription. A
    // null text and a missing text fail with different messages. The byte FF is not valid UTF-8,
    // so the error text carries the replacement character EF BF BD instead.
    std::vector<Row> rows = {
        {Response::json(200, {{"text", ""}}), ""},
        {Response::json(200, {{"text", nullptr}}), "Failed to parse STT response: invalid type: null"},
        {Response::json(200, {{"other", 1}}), "Failed to parse STT response: missing field `text`"},
        {Response::text(200, "not json"), "Failed to parse STT response: "},
        {Response::json(402, {{"detail", "x"}}), "quota_exceeded"},
        {Response::text(500, "bad \xFF bytes"), "Server error (500): bad \xEF\xBF\xBD bytes"},
    };
    for (auto& row : rows) {
        standin_.script_once("POST", "/v1/stt/transcribe", row.response);
        Answer b = call("stt_transcribe_via_backend", {{"audioBase64", "aGk="}});
        if (row.prefix.empty()) {
            ASSERT_TRUE(b.ok) << b.error;
            EXPECT_EQ(b.value["transcription"], "");
        } else {
            EXPECT_EQ(b.error.rfind(row.prefix, 0), 0u) << b.error;
        }
    }
    // "aGk" is "aGk=" without its padding, and the decoder refuses it.
    Answer bad = call("stt_transcribe_via_backend", {{"audioBase64", "aGk"}});
    EXPECT_EQ(bad.error.rfind("Failed to decode audio data: ", 0), 0u);
    Answer missing = call("stt_transcribe_via_backend", Json::object());
    EXPECT_EQ(missing.error, "invalid args `audioBase64` for command `stt_transcribe_via_backend`: command "
                             "stt_transcribe_via_backend missing required key audioBase64");
}

TEST_F(ManagedApiCommands, WarmUp) {
    Answer a = call("stt_warm_via_backend");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, true);
    RecordedRequest r = only_request("/v1/stt/warm");
    EXPECT_EQ(r.method, "POST");
    expect_backend_headers(r);
    // The request has no body, so it must not name a type for one either.
    EXPECT_FALSE(r.header("Content-Type"));
    EXPECT_EQ(r.body, "");
    EXPECT_NE(log_text().find("stage=stt_warm api_url=" + standin_.base_url() + "/v1/stt/warm duration_ms="),
              std::string::npos);

    // The answer is not converted: a string in "warmed" is an error even though the status is 200.
    standin_.script_once("POST", "/v1/stt/warm", Response::json(200, {{"warmed", "yes"}}));
    EXPECT_EQ(call("stt_warm_via_backend").error,
              "Failed to parse STT warm response: invalid type: string \"yes\", expected a boolean");
    standin_.script_once("POST", "/v1/stt/warm", Response::json(402, Json::object()));
    EXPECT_EQ(call("stt_warm_via_backend").error, "quota_exceeded");
}

// ----------------------------------------------------- embeddings, usage

TEST_F(ManagedApiCommands, Embeddings) {
    Answer a = call("embeddings_via_backend", {{"texts", {"one", "two"}}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.size(), 2u);
    RecordedRequest r = only_request("/v1/embeddings");
    expect_backend_headers(r);
    EXPECT_EQ(r.header_count("Content-Type"), 1u);
    // Compared as text, which fixes the order of the two keys and the model used when the caller
    // names none.
    EXPECT_EQ(r.body, R"({"input":["one","two"],"model":"text-embedding-3-small"})");

    // An empty model is still a given one: it is sent as "" and the default does not step in.
    ASSERT_TRUE(call("embeddings_via_backend", {{"texts", {"x"}}, {"model", ""}}).ok);
    EXPECT_EQ(standin_.requests_to("/v1/embeddings").back().json()["model"], "");

    // Order of "data" kept, fewer vectors accepted, integers read as numbers.
    standin_.script_once("POST", "/v1/embeddings",
                         Response::json(200, {{"data", Json::array({{{"index", 1}, {"embedding", {3, 4.5}}},
                                                                    {{"index", 0}, {"embedding", {1}}}})}}));
    Answer b = call("embeddings_via_backend", {{"texts", {"a", "b", "c"}}});
    ASSERT_TRUE(b.ok) << b.error;
    EXPECT_EQ(b.value, Json::parse("[[3.0,4.5],[1.0]]"));

    standin_.script_once("POST", "/v1/embeddings", Response::json(200, {{"data", Json::array({{{"index", 0}}})}}));
    EXPECT_EQ(call("embeddings_via_backend", {{"texts", {"a"}}}).error,
              "Failed to parse embeddings response: missing field `embedding`");
    standin_.script_once("POST", "/v1/embeddings", Response::json(200, {{"object", "list"}}));
    EXPECT_EQ(call("embeddings_via_backend", {{"texts", {"a"}}}).error,
              "Failed to parse embeddings response: missing field `data`");
    standin_.script_once("POST", "/v1/embeddings", Response::json(402, Json::object()));
    EXPECT_EQ(call("embeddings_via_backend", {{"texts", {"a"}}}).error, "quota_exceeded");

    // No texts: no request at all, even with nowhere to send it.
    setenv("APP_ENDPOINT", "http://127.0.0.1:1", 1);
    Answer empty = call("embeddings_via_backend", {{"texts", Json::array()}});
    ASSERT_TRUE(empty.ok);
    EXPECT_EQ(empty.value, Json::array());
}

TEST_F(ManagedApiCommands, Usage) {
    // The keys, the nesting and the null are arbitrary, because the command passes the usage
    // object through without picking out fields.
    Json usage = {{"tier", "pro"}, {"nested", {{"a", {1, 2}}, {"b", nullptr}}}, {"reset_date", "2030-01-01"}};
    standin_.script("GET", "/v1/usage", Response::json(200, usage));
    Answer a = call("fetch_usage");
    ASSERT_TRUE(a.ok) << a.error;
    // Parsing both sides into the type that sorts its keys makes the comparison independent of key
    // order.
    EXPECT_EQ(nlohmann::json::parse(a.value.dump()), nlohmann::json::parse(usage.dump()));
    RecordedRequest r = only_request("/v1/usage");
    EXPECT_EQ(r.method, "GET");
    expect_backend_headers(r);
    EXPECT_FALSE(r.header("Content-Type"));

    // A script stays in force until the next one for the same path, while script_once serves a
    // single request.
    standin_.script("GET", "/v1/usage", Response::text(200, "<html>"));
    EXPECT_EQ(call("fetch_usage").error.rfind("Failed to parse usage response: ", 0), 0u);
    standin_.script("GET", "/v1/usage", Response::json(402, Json::object()));
    EXPECT_EQ(call("fetch_usage").error, "quota_exceeded");
    // Usage writes no latency line.
    EXPECT_EQ(log_text().find("[latency]"), std::string::npos);
}

// ------------------------------------------------------------ preparation

TEST_F(ManagedApiCommands, PrepCallsSendRecordsAndReturnThemInFieldOrder) {
    // sent and result are compared as exact text, so a change in field order, a default or the
    // spacing fails the test even when the JSON means the same.
    struct Row {
        const char* command;
        const char* path;
        Json request;
        std::string sent;
        Response answer;
        std::string result;
    };
    // Unknown fields are dropped both ways ("extra" in a message, "x" in an answer), and missing
    // ones get defaults, such as null for suggested_interview_type, "hr" for interview_type and an
    // empty list for interview_questions. The refine request is given in the other order and still
    // goes out with prep_markdown first. The fetch-jd request is an array: its fields are then
    // read by position, so the first entry is the url.
    std::vector<Row> rows = {
        {"prep_chat_via_backend", "/v1/prep/chat",
         {{"messages", Json::array({{{"role", "user"}, {"content", "Hi \"there\""}, {"extra", 1}}})}},
         R"({"messages":[{"role":"user","content":"Hi \"there\""}]})",
         Response::json(200, {{"model", "m"}, {"ready_for_materials", true}, {"assistant_message", "a"}, {"x", {1}}}),
         R"({"assistant_message":"a","suggested_interview_type":null,"confirmed_interview_type":null,)"
         R"("ready_for_materials":true,"company_hint":"","model":"m"})"},
        {"prep_refine_via_backend", "/v1/prep/refine", {{"instruction", "shorter"}, {"prep_markdown", "# P"}},
         R"({"prep_markdown":"# P","instruction":"shorter"})",
         Response::json(200, {{"prep_markdown", "#"}, {"model", "m"}, {"assistant_message", "ok"}}),
         R"({"assistant_message":"ok","prep_markdown":"#","model":"m"})"},
        {"prep_fetch_jd_via_backend", "/v1/prep/fetch-jd", Json::array({"https://jobs/1"}),
         R"({"url":"https://jobs/1"})",
         Response::json(200, {{"source_url", "https://jobs/1"}, {"job_description", "JD"}}),
         R"({"job_description":"JD","source_url":"https://jobs/1"})"},
        {"prep_research_via_backend", "/v1/prep/research", {{"job_description", "JD"}},
         R"({"job_description":"JD","resume":"","extra_notes":"","interview_type":"hr","company_hint":"",)"
         R"("use_web_search":true,"user_intent":""})",
         Response::text(200,
                        R"({"company":"C","role":"R","company_overview":"O","culture_signals":[],)"
                        R"("behavioral_questions":["b"],"prep_markdown":"P","model":"M"})"
                        "\n",
                        "application/json"),
         R"({"company":"C","role":"R","company_overview":"O","culture_signals":[],"behavioral_questions":["b"],)"
         R"("interview_questions":[],"prep_markdown":"P","model":"M","web_search_used":false})"},
    };
    for (auto& row : rows) {
        SCOPED_TRACE(row.command);
        standin_.script_once("POST", row.path, row.answer);
        Answer a = call(row.command, {{"request", row.request}});
        ASSERT_TRUE(a.ok) << a.error;
        EXPECT_EQ(a.value.dump(), row.result);
        RecordedRequest r = standin_.requests_to(row.path).back();
        expect_backend_headers(r);
        EXPECT_EQ(r.header_count("Content-Type"), 1u);
        EXPECT_EQ(r.header("Content-Type"), "application/json");
        EXPECT_EQ(r.body, row.sent);
    }
    EXPECT_EQ(log_text().find("[latency]"), std::string::npos);
}

TEST_F(ManagedApiCommands, PrepFailures) {
    // Empty strings and an empty message list are valid arguments, so these requests do go out.
    // Research has its own text for an answer that cannot be read; the other three share one.
    const std::vector<std::tuple<const char*, const char*, Json, const char*>> calls = {
        {"prep_chat_via_backend", "/v1/prep/chat", {{"messages", Json::array()}}, "Failed to parse prep response: "},
        {"prep_refine_via_backend", "/v1/prep/refine", {{"prep_markdown", ""}, {"instruction", ""}},
         "Failed to parse prep response: "},
        {"prep_fetch_jd_via_backend", "/v1/prep/fetch-jd", {{"url", ""}}, "Failed to parse prep response: "},
        {"prep_research_via_backend", "/v1/prep/research", {{"job_description", ""}},
         "Failed to parse prep research response: "},
    };
    for (const auto& [command, path, request, read_failure] : calls) {
        SCOPED_TRACE(command);
        standin_.script_once("POST", path, Response::json(402, {{"error", "spent"}}));
        EXPECT_EQ(call(command, {{"request", request}}).error, "quota_exceeded");
        standin_.script_once("POST", path, Response::json(500, {{"error", "boom"}}));
        EXPECT_EQ(call(command, {{"request", request}}).error, "Server error (500): boom");
        // JSON of the wrong shape and text that is not JSON give the same message here, without
        // the name of a field as the embeddings command gives.
        standin_.script_once("POST", path, Response::json(200, {{"unexpected", true}}));
        EXPECT_EQ(call(command, {{"request", request}}).error, std::string(read_failure) + "error decoding response body");
        standin_.script_once("POST", path, Response::text(200, "not json"));
        EXPECT_EQ(call(command, {{"request", request}}).error, std::string(read_failure) + "error decoding response body");
        // A failure body cut off by the service: the status is known from the head, the half text
        // is thrown away and the fixed text takes its place.
        Response cut = Response::text(503, "");
        cut.pieces = {Piece{"half a bo", {}}};
        cut.drop_after_pieces = true;
        standin_.script_once("POST", path, cut);
        EXPECT_EQ(call(command, {{"request", request}}).error, "Server error (503): Unknown server error");
    }
    // The name has to be job_description; the camel case form counts as missing. The check is made
    // on the arguments, before a request is built.
    EXPECT_EQ(call("prep_research_via_backend", {{"request", {{"jobDescription", "x"}}}}).error,
              "invalid args `request` for command `prep_research_via_backend`: missing field `job_description`");
    EXPECT_EQ(call("prep_chat_via_backend", Json::object()).error,
              "invalid args `request` for command `prep_chat_via_backend`: command prep_chat_via_backend missing "
              "required key request");
    // Five requests come from the loop: 402, 500, the wrong shape, the text that is not JSON, and
    // the cut body. The call with jobDescription must not add a sixth.
    EXPECT_TRUE(standin_.requests_to("/v1/prep/research").size() == 5u);  // refused arguments send nothing
}

// ----------------------------------------------------------- connections

TEST_F(ManagedApiCommands, SequentialCallsReuseOneConnection) {
    // Mixes a GET, a stream, an empty body, a form and JSON, since the commands have to share one
    // connection between them. Over HTTP/1.1 that works only if each answer, the stream included,
    // is read to its end before the next request.
    standin_.script("POST", "/v1/chat/completions", Response::chat_stream({"ok"}));
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(call("fetch_usage").ok);
        ASSERT_TRUE(call("chat_stream_via_backend", {{"requestBody", Json::object()}}).ok);
        ASSERT_TRUE(call("stt_warm_via_backend").ok);
        ASSERT_TRUE(call("stt_transcribe_via_backend", {{"audioBase64", "aGk="}}).ok);
        ASSERT_TRUE(call("prep_fetch_jd_via_backend", {{"request", {{"url", "u"}}}}).ok);
    }
    // Eight rounds of five calls make 40 requests.
    EXPECT_EQ(standin_.requests().size(), 40u);
    EXPECT_EQ(standin_.accepted_connections(), 1u);
}

// The body of a failed request has to be read to its end as well. A command that stopped at the
// status would leave bytes on the connection, and each of the five calls would then need a new
// one.
TEST_F(ManagedApiCommands, ErrorStatusesKeepTheConnectionUsable) {
    standin_.script("GET", "/v1/usage", Response::json(500, {{"error", "x"}}));
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(call("fetch_usage").ok);
    EXPECT_EQ(standin_.accepted_connections(), 1u);
}

}  // namespace
