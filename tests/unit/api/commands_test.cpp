// The "/api" requests of the catalogue, prompt, activity and configuration
// commands against the stand-in: the exact request, the answer, and each
// error text of the request frame.
#include <gtest/gtest.h>

#include "api/models.h"
#include "api/provider_config.h"
#include "api/status_text.h"
#include "api_fixture.h"

namespace {

using namespace quorvel::testing;
using quorvel::Answer;
using quorvel::Json;

// Calls the commands through the registry and compares the recorded requests, the answers and the
// error texts with exact values. The first tests look at single commands; the ones driven by
// frame_cases() send the same faults through six commands that share one way of sending, checking
// the status and decoding. The remaining tests cover how the endpoint, the key and the selected
// model are read, and how damaged answers end. Endpoint and key come from environment variables
// that are read on each request, so a test changes them between calls and the fixture's SetUp sets
// them again for the next test.
class ApiCommands : public ApiTest {};

// The order matters: own_headers keeps the order of sending, and tests below pick entries by index
// for requests that leave one out. Index 0 is the content type, 1 the authorization and 2 the
// version.
const HeaderList kJsonAuthVersion = {
    {"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + kAccessKey}, {"app_version", "0.1.30"}};

TEST_F(ApiCommands, FetchModelsSendsAnEmptyPostAndAnswersTheEntriesInTableOrder) {
    // The entry comes with its keys in another order and with an unknown member. The answer must
    // have the fixed order and drop "extra", which is why it is compared as text and not as a JSON
    // value.
    standin_.script("POST", "/api/models",
                    Response::json(200, {{"models", Json::array({{{"isAvailable", true}, {"extra", {{"x", 1}}},
                                                                 {"modality", "text"}, {"description", "D"},
                                                                 {"model", "m"}, {"id", "i"}, {"name", "N"},
                                                                 {"provider", "p"}}})}}));
    Answer a = call("fetch_models");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(),
              R"([{"provider":"p","name":"N","id":"i","model":"m","description":"D","modality":"text","isAvailable":true}])");
    auto r = requests_to("/api/models");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].method, "POST");
    EXPECT_EQ(own_headers(r[0]), kJsonAuthVersion);
    EXPECT_EQ(r[0].body, "");
    // Checked on its own because own_headers filters Content-Length out. An empty POST still has
    // to state its length.
    EXPECT_EQ(r[0].header("Content-Length"), "0");
}

TEST_F(ApiCommands, PromptCommandsSendTheirOwnHeadersAndBody) {
    Answer a = call("fetch_prompts");
    ASSERT_TRUE(a.ok) << a.error;
    EXPECT_EQ(a.value.dump(),
              R"({"prompts":[{"title":"Behavioural interviews","prompt":"Answer with the STAR method.",)"
              R"("modelId":"m-fast","modelName":"Stand-in Fast"}],"total":1,"last_updated":"2030-01-01T00:00:00Z"})");
    auto p = requests_to("/api/prompts");
    ASSERT_EQ(p.size(), 1u);
    EXPECT_EQ(p[0].method, "POST");
    EXPECT_EQ(own_headers(p[0]), (HeaderList{kJsonAuthVersion[0], kJsonAuthVersion[1]}));  // no app_version

    // The first text has quotes and a non-ASCII character to exercise the escaping. The second
    // shows that an empty prompt is a valid argument and is sent, unlike a missing one.
    for (const char* ask : {"Coach me for \"system design\" ✓", ""}) {
        Answer s = call("create_system_prompt", {{"userPrompt", ask}});
        ASSERT_TRUE(s.ok) << s.error;
        Json expected = {{"prompt_name", "Generated prompt"},
                         {"system_prompt", std::string("You are an interview coach. ") + ask}};
        EXPECT_EQ(s.value, expected);
        auto g = standin_.last_request("/api/prompt");
        ASSERT_TRUE(g);
        EXPECT_EQ(own_headers(*g), kJsonAuthVersion);
        EXPECT_EQ(g->body, (Json{{"user_prompt", ask}}.dump()));
    }
    EXPECT_EQ(call("create_system_prompt").error,
              "invalid args `userPrompt` for command `create_system_prompt`: command create_system_prompt missing "
              "required key userPrompt");
    EXPECT_EQ(call("create_system_prompt", {{"userPrompt", 5}}).error,
              "invalid args `userPrompt` for command `create_system_prompt`: invalid type: integer `5`, expected a string");
    // The two are the calls made in the loop. The missing and the wrongly typed argument were
    // refused before a request was built.
    EXPECT_EQ(requests_to("/api/prompt").size(), 2u);  // refused calls send nothing
}

TEST_F(ApiCommands, ActivityIsPassedOnAsAnsweredAndItsUrlLosesEveryTrailingSlash) {
    setenv("APP_ENDPOINT", (standin_.base_url() + "///").c_str(), 1);
    // The command expects no particular shape, so an array, a number and null pass as well as an
    // object. The object with "b" before "a" shows the reordering of keys.
    for (const char* body : {R"([1,{"b":2,"a":1}])", "42", "null", R"({"activity":[]})"}) {
        standin_.script("GET", "/api/activity", Response::text(200, body, "application/json"));
        Answer a = call("get_activity");
        ASSERT_TRUE(a.ok) << a.error;
        // Passed on as a JSON value: objects with their keys in byte order.
        EXPECT_EQ(a.value, Json(nlohmann::json::parse(body))) << body;
    }
    auto r = requests_to("/api/activity");
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(r[0].method, "GET");
    // The base ends in three slashes, and all of them are gone from the target. Only this command
    // trims them: fetch_models appends its path to the base as it stands, so three slashes plus
    // "/api/models" become "////api/models".
    EXPECT_EQ(r[0].target, "/api/activity");
    EXPECT_EQ(own_headers(r[0]), (HeaderList{kJsonAuthVersion[1], kJsonAuthVersion[2]}));  // no Content-Type

    // The other requests keep the slashes: "////api/models" is not a route.
    EXPECT_EQ(call("fetch_models").error, "Server error (404 Not Found): Not found: ////api/models");
    setenv("APP_ENDPOINT", (standin_.base_url() + "/").c_str(), 1);
    EXPECT_EQ(call("fetch_models").error, "Server error (404 Not Found): Not found: //api/models");
}

// The request frame's texts, for every command of the frame.
struct FrameCase {
    const char* command;
    Json args;
    const char* method;
    const char* path;
    // The two prefixes tell the stages apart: send_prefix stands before a failure to send the
    // request, parse_prefix before a failure to read an answer whose status was good.
    const char* send_prefix;
    const char* parse_prefix;
    // Which member of an error body is looked at first, "message" or "error". It makes a
    // difference only when both hold a string.
    bool message_first;
    bool is_record;  // false: any JSON is a good answer
};

// Shared by the three tests that follow, so a command added here goes through the status, parse
// and send checks together. The arguments must be valid, since a refused call would never reach
// the request.
const std::vector<FrameCase>& frame_cases() {
    static const std::vector<FrameCase> cases = {
        {"fetch_models", Json::object(), "POST", "/api/models", "Failed to make models request: ",
         "Failed to parse models response: ", false, true},
        {"fetch_prompts", Json::object(), "POST", "/api/prompts", "Failed to make prompts request: ",
         "Failed to parse prompts response: ", false, true},
        {"create_system_prompt", Json{{"userPrompt", "x"}}, "POST", "/api/prompt",
         "Failed to make system prompt request: ", "Failed to parse system prompt response: ", false, true},
        {"get_activity", Json::object(), "GET", "/api/activity", "Failed to request activity: ",
         "Failed to parse activity response: ", true, false},
        // The configuration fetch, made by both provider commands.
        {"chat_stream_response", Json{{"userMessage", "hi"}}, "GET", "/api/response", "Failed to fetch API config: ",
         "Failed to parse API config response: ", false, true},
        {"transcribe_audio", Json{{"audioBase64", "aGk="}}, "GET", "/api/response", "Failed to fetch API config: ",
         "Failed to parse API config response: ", false, true},
    };
    return cases;
}

TEST_F(ApiCommands, ErrorStatusTexts) {
    struct Row {
        int status;
        std::string body;
        std::string error_first;    // expected message, "error" looked at first
        std::string message_first;  // expected message, "message" looked at first
    };
    // The first member that holds a string gives the message, and one of another type is passed
    // over: {"error":{"code":1},"message":"b"} gives "b" in either order. With no such string, or
    // with a body that is not an object, the whole body is used. Only the row with "a" and "b"
    // gives the two orders different results. The last row shows an echoed access key being
    // masked.
    const std::vector<Row> rows = {
        {402, R"({"error":"quota"})", "quota", "quota"},
        {500, R"({"error":{"code":1},"message":"b"})", "b", "b"},
        {500, R"({"error":5})", R"({"error":5})", R"({"error":5})"},
        {404, R"({"error":"a","message":"b"})", "a", "b"},
        {500, R"({"message":7,"error":"e"})", "e", "e"},
        {500, R"([{"error":"a"}])", R"([{"error":"a"}])", R"([{"error":"a"}])"},
        {502, "upstream down", "upstream down", "upstream down"},
        {500, "", "", ""},
        {599, R"({"error":"odd"})", "odd", "odd"},
        {401, std::string(R"({"error":"bad key )") + kAccessKey + "\"}", "bad key ***", "bad key ***"},
    };
    for (const auto& c : frame_cases()) {
        for (const auto& row : rows) {
            standin_.script(c.method, c.path, Response::text(row.status, row.body, "application/json"));
            Answer a = call(c.command, c.args);
            ASSERT_FALSE(a.ok) << c.command;
            const std::string& message = c.message_first ? row.message_first : row.error_first;
            // The first row, for example, gives "Server error (402 Payment Required): quota". 599
            // has no registered reason phrase, so a fixed text stands in its place.
            EXPECT_EQ(a.error, "Server error (" + std::string(row.status == 599 ? "599 <unknown status code>"
                                                                               : std::to_string(row.status) + " " +
                                                                                     std::string(quorvel::api::reason_phrase(row.status))) +
                                   "): " + message)
                << c.command << " " << row.body;
        }
    }
}

TEST_F(ApiCommands, AnswersThatAreNotTheExpectedJson) {
    for (const auto& c : frame_cases()) {
        // Includes a complete object with text behind it, which must fail although its start is
        // valid, and 201 open brackets that are never closed.
        std::vector<std::string> bad = {"not json", R"({"a":1} trailing)", "", "[" + std::string(200, '[')};
        // Left out for get_activity, which accepts any JSON value and would answer these two
        // bodies without an error.
        if (c.is_record) {
            // One body serves all record types, because members a record does not know are
            // ignored. For each type one of its own members appears twice: models, prompts,
            // prompt_name or url. A duplicate is refused rather than settled by taking the first
            // or last.
            bad.push_back(R"({"models":[],"models":[],"prompts":[],"prompts":[],"total":1,"prompt_name":"a",)"
                          R"("prompt_name":"b","system_prompt":"s","url":"u","url":"u","user_token":"t","model":"m","body":""})");
            // The same idea with wrong types: models is a string, prompts an object, prompt_name
            // and url are numbers.
            bad.push_back(R"({"models":"x","prompts":{},"total":"1","prompt_name":1,"system_prompt":"s","url":1,)"
                          R"("user_token":"t","model":"m","body":""})");
        }
        for (const auto& body : bad) {
            standin_.script(c.method, c.path, Response::text(200, body, "application/json"));
            Answer a = call(c.command, c.args);
            EXPECT_EQ(a.error, std::string(c.parse_prefix) + "error decoding response body") << c.command << ": " << body;
        }
    }
}

TEST_F(ApiCommands, FailedSendsKeepOnlyTheClientsDescription) {
    for (const auto& c : frame_cases()) {
        setenv("APP_ENDPOINT", "http://127.0.0.1:1", 1);  // nothing listens there
        Answer a = call(c.command, c.args);
        ASSERT_FALSE(a.ok);
        EXPECT_EQ(a.error.rfind(c.send_prefix, 0), 0u) << a.error;
        // Something must follow the prefix, so that the reason is not lost, but the next check
        // wants it without the URL that the client would add.
        EXPECT_GT(a.error.size(), std::string(c.send_prefix).size()) << a.error;
        EXPECT_EQ(a.error.find(" for url ("), std::string::npos) << a.error;

        for (const char* endpoint : {"", "127.0.0.1/base", "/api"}) {  // not absolute URLs
            setenv("APP_ENDPOINT", endpoint, 1);
            EXPECT_EQ(call(c.command, c.args).error, std::string(c.send_prefix) + "builder error: not an absolute URL")
                << c.command << " " << endpoint;
        }
        setenv("APP_ENDPOINT", standin_.base_url().c_str(), 1);
        // A line break in the value would end the header and start a new one. The request is
        // refused while it is being built, and the check after the loop confirms that no recorded
        // request has the extra header.
        setenv("API_ACCESS_KEY", "sk-line\r\nX-Injected: yes", 1);
        EXPECT_EQ(call(c.command, c.args).error,
                  std::string(c.send_prefix) + "builder error: the value of header \"Authorization\" cannot be sent");
        // Without this the next round would fail on the header and never get to the connection
        // error it is meant to test.
        setenv("API_ACCESS_KEY", kAccessKey, 1);
    }
    for (const auto& r : standin_.requests()) EXPECT_FALSE(r.header("X-Injected"));
}

TEST_F(ApiCommands, SettingsAreReadForEveryRequest) {
    // Lifts the key check set up by the fixture, since this test sends an empty key and then a
    // different one.
    standin_.require_key(std::nullopt);
    setenv("API_ACCESS_KEY", "", 1);
    ASSERT_TRUE(call("fetch_models").ok);
    auto auth = standin_.last_request("/api/models")->header("Authorization");
    ASSERT_TRUE(auth);
    EXPECT_EQ(auth->substr(0, 6), "Bearer");  // "Bearer " with nothing behind the space
    // Allows 6 or 7 characters, so it does not matter whether the blank at the end of the header
    // value survives the transfer.
    EXPECT_LE(auth->size(), 7u);

    setenv("API_ACCESS_KEY", "sk-second-key-0042", 1);
    ASSERT_TRUE(call("fetch_models").ok);
    EXPECT_EQ(standin_.last_request("/api/models")->header("Authorization"), "Bearer sk-second-key-0042");

    // A second service at another address. Its own request count shows that the new endpoint was
    // used by the very next call, without registering the commands again.
    Standin other;
    WorkspaceApiService other_api(other);
    setenv("APP_ENDPOINT", other.base_url().c_str(), 1);
    ASSERT_TRUE(call("fetch_models").ok);
    EXPECT_EQ(other.requests_to("/api/models").size(), 1u);
}

TEST_F(ApiCommands, ConfigurationCarriesTheSelectedModelAsHeaders) {
    EXPECT_TRUE(quorvel::api::fetch_api_config(std::nullopt).user_audio);
    EXPECT_EQ(own_headers(*standin_.last_request("/api/response")),
              (HeaderList{{"Content-Type", "application/json"}, {"Authorization", std::string("Bearer ") + kAccessKey}}));

    // The provider is empty on purpose. It must still be sent as a header, making four with the
    // two fixed ones, whereas the call without a model above sends neither provider nor model.
    quorvel::api::Model m{"", "N", "i", "gpt-x", "d", "text", true};
    auto config = quorvel::api::fetch_api_config(m);
    // The configuration's model is the one the service answered, not the "gpt-x" that was sent to
    // ask for it.
    EXPECT_EQ(config.model, "standin-provider-model");
    auto r = standin_.last_request("/api/response");
    EXPECT_EQ(r->method, "GET");
    HeaderList h = own_headers(*r);
    ASSERT_EQ(h.size(), 4u);
    EXPECT_EQ(h[2].first, "provider");
    EXPECT_EQ(h[2].second, "");  // an empty text as an empty value
    EXPECT_EQ(h[3], (std::pair<std::string, std::string>{"model", "gpt-x"}));
}

TEST_F(ApiCommands, SelectedModelIsReadFromTheSettingsFile) {
    namespace fs = std::filesystem;
    using quorvel::api::load_selected_model;
    // A missing file means that no model is selected and is not an error. The call also creates
    // the data folder, which the write helper below needs because ofstream does not create
    // folders.
    EXPECT_FALSE(load_selected_model(ctx_.paths));
    EXPECT_TRUE(fs::is_directory(ctx_.paths.data_dir));  // the data folder exists afterwards

    // The stream is a temporary, so the file is replaced, written and closed by the end of the
    // statement, and the next load sees the full text.
    auto write = [&](const std::string& text) { std::ofstream(ctx_.paths.data_dir / "secure_storage.json") << text; };
    Json with_extra = model_json();
    with_extra["extra"] = Json::array({1, 2});
    select_model(with_extra);
    auto m = load_selected_model(ctx_.paths);
    ASSERT_TRUE(m);
    EXPECT_EQ(quorvel::api::to_json(*m), model_json());

    Json no_flag = model_json();
    no_flag.erase("isAvailable");
    Json string_flag = model_json();
    string_flag["isAvailable"] = "true";
    // These spoil only the inner text while the file itself stays valid: a flag missing, a flag
    // given as a string, no text, text that is not JSON. Each counts as no selection, so a stale
    // entry does not block the commands.
    for (const std::string& stored : {no_flag.dump(), string_flag.dump(), std::string(""), std::string("not json")}) {
        write(Json{{"selected_quorvel_model", stored}}.dump());
        EXPECT_FALSE(load_selected_model(ctx_.paths)) << stored;
    }
    for (const char* text : {"{}", R"({"other":1})", R"({"selected_quorvel_model":null})"}) {
        write(text);
        EXPECT_FALSE(load_selected_model(ctx_.paths)) << text;
    }
    // Here the file itself is at fault: the value is neither a string nor null, or text follows
    // the JSON. That raises an error instead of passing for "nothing selected".
    for (const std::string& text :
         {std::string(R"({"selected_quorvel_model":{"id":"x"}})"), std::string(R"({"selected_quorvel_model":5})"),
          std::string(R"({} x)")}) {
        write(text);
        try {
            load_selected_model(ctx_.paths);
            // Reached only if the load did not throw, which would otherwise let the test pass
            // without a check.
            ADD_FAILURE() << text;
        } catch (const quorvel::CommandError& e) {
            EXPECT_EQ(std::string(e.what()).rfind("Failed to parse storage file: ", 0), 0u) << e.what();
        }
    }
}

TEST_F(ApiCommands, HostileAnswersEndInTheParseText) {
    // 100000 nested arrays could exhaust the stack of a recursive parser, so the depth has to be
    // limited while reading.
    std::string deep = "{\"models\":" + std::string(100000, '[') + std::string(100000, ']') + "}";
    std::string control = std::string(R"({"models":[{"provider":"a)") + '\x01' + R"(b"}]})";
    // 8 << 20 is 8388608 bytes of padding in an unknown member. Size alone is no fault, so this
    // answer is accepted below.
    std::string huge = R"({"models":[],"pad":")" + std::string(8 << 20, 'x') + "\"}";
    // C3 opens a two-byte character, but 28 cannot continue one. The fault lies in a member the
    // record does not use, and the answer is refused all the same.
    std::string invalid_utf8 = "{\"models\":[],\"x\":\"\xC3\x28\"}";
    for (const std::string& body : {deep, control, invalid_utf8}) {
        standin_.script("POST", "/api/models", Response::text(200, body, "application/json"));
        EXPECT_EQ(call("fetch_models").error, "Failed to parse models response: error decoding response body");
    }
    standin_.script("POST", "/api/models", Response::text(200, huge, "application/json"));
    Answer a = call("fetch_models");
    EXPECT_TRUE(a.ok) << a.error;
    // Truncated: the connection drops mid-body.
    Response cut = Response::text(200, R"({"models":[{"provider":"p")", "application/json");
    // The text moves from body to pieces, cut after 10 bytes, so that the connection can be
    // dropped once they are sent.
    cut.pieces = split_at(cut.body, {10});
    cut.body.clear();
    cut.drop_after_pieces = true;
    standin_.script("POST", "/api/models", cut);
    a = call("fetch_models");
    EXPECT_EQ(a.error.rfind("Failed to parse models response: ", 0), 0u) << a.error;
    // A broken connection keeps the parse prefix but has its own reason behind it, so it can be
    // told from an answer that arrived whole and was not valid.
    EXPECT_NE(a.error, "Failed to parse models response: error decoding response body");
}

}  // namespace
