// chat_stream_response against the stand-in: the configuration round trip,
// the request to the provider, the answer's events, the stream's line
// rules, the failure texts and the background reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "api/provider_config.h"
#include "api/provider_stream.h"
#include "api_fixture.h"

namespace {

using namespace quorvel::testing;
using quorvel::Answer;
using quorvel::Json;

class ChatStream : public ApiTest {
protected:
    // Points the configuration's chat URL and error table at these.
    void configure(const std::string& url, Json errors = Json::array(), const std::string& body = "") {
        StandinJson config = workspace_.default_config();
        config["url"] = url;
        config["errors"] = errors;
        config["body"] = body;
        workspace_.set_config(config);
    }
    std::string chat_url() const { return standin_.base_url() + kProviderChatPath; }

    std::vector<std::string> piece_texts() const {
        std::vector<std::string> out;
        // Fits only calls made without a requestId, where the payload is a bare string. With one,
        // the payload is an object holding requestId and chunk, and the conversion to a string
        // would fail.
        for (const auto& p : events_.payloads("chat_stream_chunk")) out.push_back(p.get<std::string>());
        return out;
    }

    StandinJson only_error_report() {
        // The report is sent in the background and may arrive after the command has answered,
        // hence the wait. EXPECT is used because ASSERT cannot return from a function that has a
        // result.
        EXPECT_TRUE(eventually([&] { return workspace_.error_reports().size() >= 1; }));
        auto reports = workspace_.error_reports();
        EXPECT_EQ(reports.size(), 1u);
        // After a timeout the list is empty and front() would be undefined, so a null JSON value
        // is returned and the caller's comparison fails in the ordinary way.
        return reports.empty() ? StandinJson() : reports.front();
    }
};

TEST_F(ChatStream, StreamsThroughTheConfiguredProviderAndReportsTheActivity) {
    select_model(model_json());
    // The history is passed as JSON text, not as an array. Of the two images one is bare base64
    // and the other already a data URL, so both ways of building image_url are covered by the body
    // check below.
    Answer a = call("chat_stream_response",
                    {{"userMessage", "Tell me about a deadline"},
                     {"systemPrompt", "Be brief"},
                     {"history", R"([{"role":"user","content":"earlier"},{"role":"assistant","content":"reply"}])"},
                     {"imageBase64", Json::array({"iVBORw0KGgo", "data:image/jpeg;base64,/9j/4AAQSkZJRg"})}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "Stand-in provider answer.");
    // The role chunk's empty content is a piece too.
    EXPECT_EQ(piece_texts(), (std::vector<std::string>{"", "Stand-in ", "provider ", "answer."}));
    EXPECT_EQ(events_.payloads("chat_stream_complete"), std::vector<Json>{"Stand-in provider answer."});
    // The completion must be the last event recorded, since a listener takes it as the end of the
    // pieces.
    EXPECT_EQ(events_.all().back().event, "chat_stream_complete");

    // The configuration for the selected model, with the service's key.
    auto config = requests_to("/api/response");
    ASSERT_EQ(config.size(), 1u);
    EXPECT_EQ(config[0].header("provider"), "standin-ai");
    EXPECT_EQ(config[0].header("model"), "standin-vision");

    // The provider gets its own token and nothing of the service's.
    auto chat = requests_to(kProviderChatPath);
    ASSERT_EQ(chat.size(), 1u);
    EXPECT_EQ(chat[0].method, "POST");
    EXPECT_EQ(own_headers(chat[0]), (HeaderList{{"Content-Type", "application/json"},
                                                {"Authorization", std::string("Bearer ") + kProviderChatToken}}));
    // The body is compared as text, which fixes the order too: system prompt, then history, then
    // the new user message with its text before its images. The bare image gains the prefix
    // "data:image/png;base64,", while the one that already names image/jpeg stays as it was. The
    // model is the configuration's, not the selected "standin-vision".
    EXPECT_EQ(chat[0].body,
              R"({"messages":[{"content":"Be brief","role":"system"},{"content":"earlier","role":"user"},)"
              R"({"content":"reply","role":"assistant"},{"content":[{"text":"Tell me about a deadline","type":"text"},)"
              R"({"image_url":{"url":"data:image/png;base64,iVBORw0KGgo"},"type":"image_url"},)"
              R"({"image_url":{"url":"data:image/jpeg;base64,/9j/4AAQSkZJRg"},"type":"image_url"}],"role":"user"}],)"
              R"("model":"standin-provider-model","stream":true,"temperature":0.3})");

    // The activity report: the selected model's name, the usage of the stream.
    ASSERT_TRUE(wait_requests("/api/activity", 1));
    // Reading the recorded request needs no wait for the handler, as the service records it first.
    // Tests that look at activity_reports() read what the handler stored and so wait on that list
    // instead.
    auto report = requests_to("/api/activity").front();
    EXPECT_EQ(own_headers(report), (HeaderList{{"Authorization", std::string("Bearer ") + kAccessKey},
                                               {"Content-Type", "application/json"}}));
    // The usage is what the stream carried, 12 prompt tokens and 3 completion tokens making 15.
    // The model name differs from the one in the provider's request body, so mixing up the two
    // would show here.
    EXPECT_EQ(report.body,
              R"({"ai_model":"standin-vision","app_version":"0.1.30",)"
              R"("usage":{"completion_tokens":3,"prompt_tokens":12,"total_tokens":15}})");

    // A sweep over all recorded requests, so that a request added later is covered too.
    // rfind(prefix, 0) == 0 tests for a leading prefix. Paths under /api/ must carry the access
    // key, no body may contain it, and the provider's token may not turn up in a body outside
    // /provider/.
    for (const auto& r : standin_.requests()) {
        const std::string auth = r.header("Authorization").value_or("");
        if (r.path.rfind("/api/", 0) == 0) {
            EXPECT_EQ(auth, std::string("Bearer ") + kAccessKey) << r.path;
        }
        EXPECT_EQ(r.body.find(kAccessKey), std::string::npos) << r.path;
        if (r.path.rfind("/provider/", 0) != 0) {
            EXPECT_EQ(r.body.find(kProviderChatToken), std::string::npos) << r.path;
        }
    }
}

TEST_F(ChatStream, RequestIdIsEchoedInBothEvents) {
    Answer a = call("chat_stream_response", {{"userMessage", "hi"}, {"requestId", "req-7"}});
    ASSERT_TRUE(a.ok) << a.error;
    auto chunks = events_.payloads("chat_stream_chunk");
    ASSERT_EQ(chunks.size(), 4u);
    Json second = {{"requestId", "req-7"}, {"chunk", "Stand-in "}};
    EXPECT_EQ(chunks[1], second);
    Json complete = {{"requestId", "req-7"}, {"content", "Stand-in provider answer."}};
    EXPECT_EQ(events_.payloads("chat_stream_complete"), std::vector<Json>{complete});
    // Without a selected model the activity names the configuration's model.
    ASSERT_TRUE(eventually([&] { return !workspace_.activity_reports().empty(); }));
    EXPECT_EQ(workspace_.activity_reports().front()["ai_model"], "standin-provider-model");
    // With no model selected the header is left out altogether. That differs from a selected model
    // whose provider is empty, which sends the header with an empty value.
    EXPECT_FALSE(requests_to("/api/response").front().header("provider"));
}

std::string data_line(const std::string& json) { return "data: " + json + "\n"; }
std::string piece_payload(const std::string& text) {
    // dump() adds the quotes and escapes the text but leaves UTF-8 bytes as they are, so a test
    // can cut the result in the middle of a character.
    return R"({"choices":[{"delta":{"content":)" + Json(text).dump() + "}}]}";
}

TEST(ProviderStream, LineRulesChunkByChunk) {
    quorvel::api::ProviderStreamReader reader;
    std::vector<std::string> pieces;
    auto feed = [&](const std::string& bytes) { reader.feed(bytes, [&](const std::string& p) { pieces.push_back(p); }); };
    const std::string cafe = data_line(piece_payload("café"));
    // In UTF-8 "é" is the two bytes C3 A9. The cut lies one past C3, so the first chunk ends with
    // half a character and the reader has to join bytes before it decodes them.
    const std::size_t cut = cafe.find("\xC3") + 1;

    feed(": comment\nevent: delta\nid: 1\n\n");
    // The second line shows that leading blanks and a CR before the line feed are accepted. "data:
    // " is 6 bytes and the payload for "b" is 39, so substr(0, 45) takes off just the line feed,
    // and "\r\n" ends the line instead.
    feed(data_line(piece_payload("a")) + "   " + data_line(piece_payload("b")).substr(0, 45) + "\r\n");
    feed(data_line(piece_payload("jo")).substr(0, 20));  // a line split over two chunks
    feed(data_line(piece_payload("jo")).substr(20));
    // None of these lines gives a piece: the prefix needs its space, an empty payload is not JSON,
    // and 200 open brackets are neither closed nor within the nesting limit. The reader skips them
    // and goes on instead of failing the stream.
    feed("data:" + piece_payload("no space") + "\ndata: \ndata: not json\ndata: " + std::string(200, '[') + "\n");
    // Valid JSON of the wrong shape is passed over as well: no delta, content that is null or a
    // number, choices that is not an array, a top-level array. Only the last line gives a piece,
    // since an empty string is still a string.
    feed(data_line(R"({"usage":null,"choices":[]})") + data_line(R"({"choices":[{"index":0}]})") +
         data_line(R"({"choices":[{"delta":{"content":null}}]})") + data_line(R"({"choices":[{"delta":{"content":5}}]})") +
         data_line(R"({"choices":{"delta":{"content":"not an array"}}})") + data_line(R"([{"choices":[]}])") +
         data_line(R"({"choices":[{"delta":{"content":""}}]})"));
    // An error member does not end the stream or hide the piece that stands beside it in the same
    // line.
    feed(data_line(R"({"error":{"message":"ignored"},"choices":[{"delta":{"content":"kept"}}]})"));
    // The first usage object is kept and the second ignored. The null usage fed earlier did not
    // count as the first, otherwise {"first":1} would be missing at the end.
    feed(data_line(R"({"usage":{"first":1}})") + data_line(R"({"usage":{"second":2}})"));
    feed(cafe.substr(0, cut));  // a character split between two chunks
    feed(cafe.substr(cut));
    // [DONE] drops the rest of the chunk it arrives in, but it does not close the reader: the line
    // fed in the next chunk is handled again. The outcome therefore depends on how the bytes were
    // grouped, which is why the two lines are fed separately.
    feed("data: [DONE]\n" + data_line(piece_payload("dropped with its chunk")));
    feed(data_line(piece_payload("a later chunk counts")));
    // A line is handled only once its line feed has come, so this remainder stays in the buffer
    // and adds nothing to the pieces or the answer.
    feed(data_line(piece_payload("never handled")).substr(0, 40) + "x");  // no line feed before the end

    EXPECT_EQ(pieces, (std::vector<std::string>{"a", "b", "jo", "", "kept", "café", "a later chunk counts"}));
    EXPECT_EQ(reader.take_answer(), "abjokeptcaféa later chunk counts");
    EXPECT_EQ(reader.usage(), (nlohmann::json{{"first", 1}}));
}

TEST(ProviderStream, EveryPartOfALineIsCheckedAndNestingStopsAt127Levels) {
    quorvel::api::ProviderStreamReader reader;
    std::vector<std::string> pieces;
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    auto with = [](const std::string& member, const std::string& text) {
        return data_line("{" + member + R"(,"choices":[{"delta":{"content":")" + text + R"("}}]})");
    };
    std::string body;
    // Faults where nothing is read skip the line.
    for (const char* fault : {R"("x":[1 2])", R"("x":["a":1])", R"("x":{"a":"b":1})", R"("x":tru)", R"("x":01)",
                              R"("x":"\q")", R"("x":[1,])", "\"x\":\"tab\tin\""})
        body += with(fault, "skipped");
    // The object is complete and would give a piece, but a second value follows it on the same
    // line, so the whole line is refused.
    body += data_line(piece_payload("trailing") + " {}");
    // The enclosing object counts as a level: 126 arrays inside it make 127 and are read, while
    // the 127 of the next line make 128 and the line is skipped.
    body += with(R"("deep":)" + nested(126), "126 levels inside the object");
    body += with(R"("deep":)" + nested(127), "too deep");
    // What JSON allows anywhere is read; a lone surrogate in the piece becomes U+FFFD.
    body += with(R"("id":"\ud800","n":1e999,"usage":  {"total_tokens" : 4} )", R"(lone \ud83d)");
    reader.feed(body, [&](const std::string& p) { pieces.push_back(p); });
    EXPECT_EQ(pieces, (std::vector<std::string>{"126 levels inside the object", "lone \xEF\xBF\xBD"}));
    EXPECT_EQ(reader.usage(), (nlohmann::json{{"total_tokens", 4}}));
}

TEST_F(ChatStream, LinesSplitAnyhowOverTheNetworkReadAlike) {
    std::string body;
    for (const char* p : {"Situation: ", "a launch ", "slipped — ", "so I ", "re-planned ✓."})
        body += data_line(piece_payload(p)) + "\n";
    body += data_line(R"({"choices":[],"usage":{"total_tokens":9}})") + "data: [DONE]\n\n";
    std::vector<std::size_t> offsets;
    // Cuts fall at bytes 7, 20, 33 and so on. The step takes no account of where lines or
    // characters end, so pieces of the body arrive with both kinds broken.
    for (std::size_t i = 7; i < body.size(); i += 13) offsets.push_back(i);  // cuts inside lines and characters
    standin_.script("POST", kProviderChatPath, Response::event_stream(split_at(body, offsets)));

    Answer a = call("chat_stream_response", {{"userMessage", "x"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "Situation: a launch slipped — so I re-planned ✓.");
    // Pieces follow the data lines and not the network chunks: five content lines give five
    // events, however many chunks carried them. The usage line has empty choices and adds none.
    EXPECT_EQ(piece_texts().size(), 5u);
    ASSERT_TRUE(eventually([&] { return !workspace_.activity_reports().empty(); }));
    EXPECT_EQ(workspace_.activity_reports().front()["usage"], (StandinJson{{"total_tokens", 9}}));
}

TEST_F(ChatStream, AnEmptyAnswerCompletesEmptyAndIsNotReported) {
    standin_.script("POST", kProviderChatPath, Response::event_stream({{"data: [DONE]\n\n", {}}}));
    Answer a = call("chat_stream_response", {{"userMessage", "x"}});
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value, "");
    // The completion event is sent even when no piece came, so a listener still learns that the
    // stream has ended.
    EXPECT_EQ(events_.payloads("chat_stream_complete"), std::vector<Json>{""});
    // A report would have been started before the answer; give it time to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(requests_to("/api/activity").empty());
}

TEST_F(ChatStream, ErrorStatusesEndWithTheConfiguredTextAndAreReported) {
    select_model(model_json("prov-x", "model-x"));
    // Holds one phrase in error.message and another in the outer message, and neither contains the
    // status words. A match on "Internal Server" can thus come only from the status text.
    const std::string body = R"({"error":{"message":"Rate limit: quota reached"},"message":"slow down"})";
    struct Row {
        Json errors;
        std::string expected;
    };
    // In the third row the status entry stands first in the table, yet the later entry wins. Each
    // candidate text is tried against the whole table before the next one: the body finds "quota"
    // in entry two, and the status text is never reached. The last row shows that an includes of
    // one blank is not trimmed away but matches the blanks in the text.
    const std::vector<Row> rows = {
        {Json::array(), quorvel::api::kGenericProviderError},
        {Json::array({{{"includes", "Internal Server Error"}, {"error", "by status"}}}), "by status"},
        // The body text is the first candidate.
        {Json::array({{{"includes", "Internal Server"}, {"error", "by status"}}, {{"includes", "quota"}, {"error", "by body"}}}),
         "by body"},
        {Json::array({{{"includes", "slow down"}, {"error", "by message"}}}), "by message"},
        {Json::array({{{"includes", "nothing"}, {"error", "first"}}, {{"includes", " "}, {"error", "blank"}}}), "blank"},
    };
    for (const auto& row : rows) {
        configure(chat_url(), row.errors);
        standin_.script("POST", kProviderChatPath, Response::text(500, body, "application/json"));
        Answer a = call("chat_stream_response", {{"userMessage", "x"}});
        EXPECT_EQ(a.error, row.expected);
    }
    // Waits for one report per row. All rows send the same status, body and model, so the reports
    // are equal and front() serves whichever arrived first.
    ASSERT_TRUE(eventually([&] { return workspace_.error_reports().size() == rows.size(); }));
    StandinJson report = workspace_.error_reports().front();
    // The report keeps the provider's raw status and body, while the caller saw only the
    // configured text. It names the selected model and provider, not the model of the
    // configuration.
    EXPECT_EQ(report.dump(), StandinJson({{"app_version", "0.1.30"},
                                          {"endpoint", "/api/chat"},
                                          {"error_message", "500 Internal Server Error: " + body},
                                          {"model", "model-x"},
                                          {"provider", "prov-x"}})
                                 .dump());
    auto sent = requests_to("/api/error").front();
    EXPECT_EQ(own_headers(sent), (HeaderList{{"Authorization", std::string("Bearer ") + kAccessKey},
                                             {"Content-Type", "application/json"}}));
    EXPECT_TRUE(events_.payloads("chat_stream_complete").empty());
    EXPECT_TRUE(requests_to("/api/activity").empty());
}

TEST_F(ChatStream, FailedSendsAndBrokenStreams) {
    Json errors = Json::array({{{"includes", "127.0.0.1:1"}, {"error", "by URL"}}, {{"includes", ""}, {"error", "default"}}});
    configure("HTTP://127.0.0.1:1/v1/chat", errors);  // nothing listens; the normalised URL is a candidate
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}}).error, "by URL");
    // This URL is refused before anything is sent. Its report carries the "builder error" text
    // that is looked for at the end of the test.
    configure("not a url", errors);
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}}).error, "default");

    // Cut mid-body: the pieces so far stay emitted, no completion.
    configure(chat_url(), errors);
    Response cut = provider_chat_stream({"partial ", "answer"}, std::nullopt);
    // The stream's first three pieces are the role chunk and the two texts. Keeping just those and
    // then dropping the connection removes the regular end, so the command must treat the stream
    // as failed although it has text to show.
    cut.pieces.resize(3);
    cut.drop_after_pieces = true;
    standin_.script("POST", kProviderChatPath, cut);
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}}).error, "default");
    EXPECT_EQ(piece_texts(), (std::vector<std::string>{"", "partial ", "answer"}));
    EXPECT_TRUE(events_.payloads("chat_stream_complete").empty());

    // One report for each failure above: the address where nothing listens, the malformed URL and
    // the broken stream.
    ASSERT_TRUE(eventually([&] { return workspace_.error_reports().size() == 3; }));
    auto reports = workspace_.error_reports();
    for (const auto& r : reports) {
        EXPECT_EQ(r["endpoint"], "/api/chat");
        EXPECT_EQ(r["model"], "");  // no model selected
        EXPECT_EQ(r["provider"], "");
        EXPECT_FALSE(r["error_message"].get<std::string>().empty());
    }
    // Reports are sent on their own, so they may arrive in any order.
    EXPECT_TRUE(std::any_of(reports.begin(), reports.end(), [](const Json& r) {
        return r["error_message"] == "builder error: not an absolute URL";
    }));
}

TEST_F(ChatStream, RedirectsAreNotFollowedAndTokensNeverShow) {
    standin_.script("POST", kProviderChatPath,
                    Response::text(307, "", "text/plain").with_header("Location", standin_.base_url() + "/elsewhere"));
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}}).error, "The AI provider is not answering.");
    // Following the redirect would hand the chat to an address picked by the provider's answer.
    // The 307 is handled as an error status instead and reported like one.
    EXPECT_TRUE(requests_to("/elsewhere").empty());
    EXPECT_EQ(only_error_report()["error_message"], "307 Temporary Redirect: ");

    // A provider that echoes the token: neither the answer, nor the report,
    // nor the log shows it.
    std::string echo = std::string(R"({"error":{"message":"Incorrect API key provided: )") + kProviderChatToken + "\"}}";
    // The token sits in the configured error text as well as in the provider's body. The body
    // matches "Incorrect API key", which selects "Check " plus the token, and the masking of that
    // text gives "Check ***".
    configure(chat_url(), Json::array({{{"includes", "Incorrect API key"}, {"error", std::string("Check ") + kProviderChatToken}}}));
    standin_.script("POST", kProviderChatPath, Response::text(401, echo, "application/json"));
    Answer a = call("chat_stream_response", {{"userMessage", "x"}});
    EXPECT_EQ(a.error, "Check ***");
    // The redirect's report had already arrived before the second call was made, so back() is the
    // one for the 401.
    ASSERT_TRUE(eventually([&] { return workspace_.error_reports().size() == 2; }));
    std::string reported = workspace_.error_reports().back()["error_message"];
    EXPECT_EQ(reported.find(kProviderChatToken), std::string::npos) << reported;
    // Looking for the mask as well shows that the token was replaced and the message not simply
    // left out.
    EXPECT_NE(reported.find("***"), std::string::npos) << reported;
    std::string log = log_text();
    EXPECT_EQ(log.find(kProviderChatToken), std::string::npos);
    EXPECT_EQ(log.find(kAccessKey), std::string::npos);
}

TEST_F(ChatStream, EarlierFailuresAreAnsweredUnchangedAndNotReported) {
    std::filesystem::create_directories(ctx_.paths.data_dir);
    // The model must be stored as JSON text inside a string, as select_model does. An object in
    // its place makes the file unreadable for the command, which ends before it has sent any
    // request.
    std::ofstream(ctx_.paths.data_dir / "secure_storage.json") << R"({"selected_quorvel_model":{"id":"x"}})";
    Answer a = call("chat_stream_response", {{"userMessage", "x"}});
    EXPECT_EQ(a.error.rfind("Failed to parse storage file: ", 0), 0u) << a.error;
    EXPECT_TRUE(standin_.requests().empty());

    std::filesystem::remove(ctx_.paths.data_dir / "secure_storage.json");
    standin_.script("GET", "/api/response", Response::json(401, {{"error", "expired"}}));
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}}).error, "Server error (401 Unauthorized): expired");
    // That something is not sent can only be seen by waiting a while. The pause gives a background
    // report time to arrive before the lists are checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(requests_to("/api/error").empty());
    EXPECT_TRUE(requests_to(kProviderChatPath).empty());
}

TEST_F(ChatStream, MalformedArgumentsAreRefusedBeforeAnyRequest) {
    EXPECT_EQ(call("chat_stream_response", Json::object()).error,
              "invalid args `userMessage` for command `chat_stream_response`: command chat_stream_response missing "
              "required key userMessage");
    // An array is refused because history is expected as a string of JSON text, even when the
    // array is empty.
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}, {"history", Json::array()}}).error,
              "invalid args `history` for command `chat_stream_response`: invalid type: sequence, expected a string");
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}, {"systemPrompt", 1}}).error,
              "invalid args `systemPrompt` for command `chat_stream_response`: invalid type: integer `1`, expected a string");
    EXPECT_TRUE(standin_.requests().empty());
    // Null optional arguments are none; any image value is taken.
    Answer a = call("chat_stream_response", {{"userMessage", "x"}, {"systemPrompt", nullptr}, {"history", nullptr},
                                             {"imageBase64", {{"nested", true}}}});
    ASSERT_TRUE(a.ok) << a.error;
    // Just the user message is left: the null system prompt and null history add no messages, and
    // the odd image value neither fails the call nor adds one.
    EXPECT_EQ(requests_to(kProviderChatPath).front().json()["messages"].size(), 1u);
}

TEST_F(ChatStream, ReportsNeverDelayOrFailTheAnswer) {
    // The service holds the activity report until the test lets it go.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    standin_.route("POST", "/api/activity", [&](const RecordedRequest&) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return release; });
        return Response::json(500, {{"error", "busy"}});
    });
    // That this returns at all is the check. The handler blocks until release is set further down,
    // so a command that waited for its activity report would hang here.
    Answer a = call("chat_stream_response", {{"userMessage", "x"}});
    ASSERT_TRUE(a.ok) << a.error;
    ASSERT_TRUE(wait_requests("/api/activity", 1));  // under way, and the answer is already back
    {
        // release is changed under the mutex so that the handler cannot test it, find it false and
        // miss the notification just before it starts to wait.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();

    // A failing error report changes nothing for the failed answer either.
    standin_.script("POST", "/api/error", Response::json(500, {{"error", "down"}}));
    standin_.script("POST", kProviderChatPath, Response::text(500, "x"));
    EXPECT_EQ(call("chat_stream_response", {{"userMessage", "x"}}).error, "The AI provider is not answering.");
    ASSERT_TRUE(wait_requests("/api/error", 1));
}

}  // namespace
