// The stand-in's own extension points: websocket routing and the control API.
#include <gtest/gtest.h>

#include <future>
#include <sstream>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "managed_api/http_client.h"
#include "standin/standin.h"

namespace ma = quorvel::managed_api;
namespace beast = boost::beast;
using quorvel::testing::Standin;
using quorvel::testing::WebSocketSession;

// The handler runs beside the test thread, which blocks in its own reads, so results pass through
// captured locals and a promise. One text message is echoed, one binary message goes unanswered,
// then the client closes.
TEST(Standin, RoutesAWebsocketUpgradeToItsHandler) {
    Standin standin;
    std::vector<WebSocketSession::Message> seen;
    std::optional<std::uint16_t> close_code;
    std::promise<void> done;
    // read() gives an empty value once the client has closed, which ends the loop; the close code
    // is taken after that.
    standin.on_websocket("/v1/stt/stream", [&](WebSocketSession& ws) {
        while (auto m = ws.read()) {
            seen.push_back(*m);
            // Text messages alone get a reply. The client does not read after its binary message,
            // so an answer to that one would still be unread at the close. The data is spliced
            // into the JSON without escaping, which suits plain words such as "hello".
            if (!m->binary) ws.send_text(R"({"type":"final","text":"echo )" + m->data + "\"}");
        }
        close_code = ws.close_code();
        // Signalled last: once the future is ready, the handler has finished writing `seen` and
        // `close_code`, and the test may read both without a lock.
        done.set_value();
    });

    boost::asio::io_context ioc;
    beast::websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
    ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), standin.port()});
    ws.handshake("127.0.0.1", "/v1/stt/stream");
    ws.text(true);
    ws.write(boost::asio::buffer(std::string("hello")));
    beast::flat_buffer buf;
    ws.read(buf);
    EXPECT_EQ(beast::buffers_to_string(buf.data()), R"({"type":"final","text":"echo hello"})");
    ws.binary(true);
    // The explicit length is needed because the data starts with a NUL byte; built from the bare
    // literal, the string would be empty.
    ws.write(boost::asio::buffer(std::string("\x00\x01", 2)));
    ws.close(beast::websocket::close_code::normal);
    done.get_future().wait();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].binary);
    EXPECT_TRUE(seen[1].binary);
    EXPECT_EQ(seen[1].data, std::string("\x00\x01", 2));
    // 1000 is the number of close_code::normal sent above. An empty optional would compare
    // unequal, so this also proves that a code arrived.
    EXPECT_EQ(close_code, 1000);
    // The upgrade request is recorded under its path like a plain request and carries the
    // `websocket` mark.
    auto upgrade = standin.last_request("/v1/stt/stream");
    ASSERT_TRUE(upgrade);
    EXPECT_TRUE(upgrade->websocket);
}

TEST(Standin, ControlApiScriptsAndReports) {
    Standin standin({0, true});
    ma::HttpClient client;
    auto post = [&](const std::string& path, const std::string& body) {
        ma::HttpRequest r;
        r.method = "POST";
        r.url = standin.base_url() + path;
        r.body = body;
        r.header("Content-Type", "application/json");
        auto resp = client.send(r);
        return std::make_pair(resp.status(), resp.read_all());
    };
    // The method is left at the request's default; the script registered for GET below answers it,
    // so that default has to stay GET.
    auto get = [&](const std::string& path) {
        ma::HttpRequest r;
        r.url = standin.base_url() + path;
        auto resp = client.send(r);
        return std::make_pair(resp.status(), resp.read_all());
    };
    // A one-shot script: the first GET of /v1/usage gets 402 with this body, the second falls back
    // to the built-in 200.
    EXPECT_EQ(post("/__control/script",
                   R"({"method":"GET","path":"/v1/usage","once":true,"response":{"status":402,"body":{"error":"q"}}})")
                  .first,
              200);
    EXPECT_EQ(get("/v1/usage"), std::make_pair(402, std::string(R"({"error":"q"})")));
    EXPECT_EQ(get("/v1/usage").first, 200);  // the once-script is spent
    EXPECT_EQ(post("/__control/script",
                   R"({"path":"/v1/chat/completions","response":{"sse":["a","b"]}})")
                  .first,
              200);
    auto chat = post("/v1/chat/completions", "{}");
    EXPECT_NE(chat.second.find(R"("content":"b")"), std::string::npos);
    EXPECT_NE(chat.second.find("data: [DONE]"), std::string::npos);

    auto recorded = nlohmann::json::parse(get("/__control/requests").second);
    // Two GETs of /v1/usage and one chat POST make three, in order of arrival, so the chat request
    // is at index 2.
    ASSERT_EQ(recorded.size(), 3u);  // control requests are not recorded
    EXPECT_EQ(recorded[2]["path"], "/v1/chat/completions");
    EXPECT_EQ(recorded[2]["body"], "{}");
    // A content may carry its own wait; the stream keeps the given order.
    EXPECT_EQ(post("/__control/script",
                   R"({"path":"/v1/chat/completions","response":{"sse":["a",{"content":"b","delay_ms":1}]}})")
                  .first,
              200);
    auto paced = post("/v1/chat/completions", "{}").second;
    // Needed before the order check: a missing "b" would give npos, the largest value, and the
    // comparison below would pass. A missing "a" fails that comparison by itself.
    ASSERT_NE(paced.find(R"("content":"b")"), std::string::npos);
    EXPECT_LT(paced.find(R"("content":"a")"), paced.find(R"("content":"b")"));

    // The helpers send no key, so from here on /v1/usage answers 401 until the reset lifts the
    // requirement.
    EXPECT_EQ(post("/__control/require_key", R"({"key":"k-1"})").first, 200);
    EXPECT_EQ(get("/v1/usage").first, 401);
    EXPECT_EQ(post("/__control/reset", "{}").first, 200);
    EXPECT_EQ(get("/v1/usage").first, 200);
    // The reset also emptied the record: the one entry left is the GET made after it.
    EXPECT_EQ(nlohmann::json::parse(get("/__control/requests").second).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(get("/__control/connections").second)["accepted"], 0u);
}

// Checks the built-in answers with no script in place: streamed and whole completions, embeddings,
// then errors. The key requirement comes last because the helper sends no key and all earlier
// requests would be refused.
TEST(Standin, AnswersInTheShapesOfAnOpenAICompatibleService) {
    Standin standin;
    ma::HttpClient client;
    auto post = [&](const std::string& path, const nlohmann::json& body) {
        ma::HttpRequest r;
        r.method = "POST";
        r.url = standin.base_url() + path;
        r.body = body.dump();
        r.header("Content-Type", "application/json");
        auto resp = client.send(r);
        return std::make_pair(resp.status(), resp.read_all());
    };

    // A streamed completion: every chunk carries the common fields; the
    // first delta holds only the role, the last one the finish reason.
    auto streamed = post("/v1/chat/completions", {{"model", "m"}, {"messages", nlohmann::json::array()}});
    ASSERT_EQ(streamed.first, 200);
    std::vector<nlohmann::json> chunks;
    std::istringstream lines(streamed.second);
    // Splits the event stream into JSON chunks. Blank lines separate events, and the loop must
    // leave at [DONE] before parsing, since that marker is not JSON.
    for (std::string line; std::getline(lines, line);) {
        if (line.empty()) continue;
        // rfind with position 0 can match only at the start of the line, so this is a prefix test.
        ASSERT_EQ(line.rfind("data: ", 0), 0u) << line;
        if (line == "data: [DONE]") break;
        // Six is the length of "data: ", including the space.
        chunks.push_back(nlohmann::json::parse(line.substr(6)));
    }
    // Three is the least that can hold a role chunk, some content and a finish chunk; front() and
    // back() below also rely on the list not being empty.
    ASSERT_GE(chunks.size(), 3u);
    for (const auto& c : chunks) {
        EXPECT_EQ(c["object"], "chat.completion.chunk");
        EXPECT_TRUE(c["id"].is_string() && c["created"].is_number_integer() && c["model"].is_string()) << c;
        EXPECT_EQ(c["choices"][0]["index"], 0);
    }
    // Whole-object equality, so any extra member in the first delta, such as an empty content,
    // fails the test.
    EXPECT_EQ(chunks.front()["choices"][0]["delta"], (nlohmann::json{{"role", "assistant"}}));
    EXPECT_TRUE(chunks.front()["choices"][0]["finish_reason"].is_null());
    EXPECT_EQ(chunks.back()["choices"][0]["delta"], nlohmann::json::object());
    EXPECT_EQ(chunks.back()["choices"][0]["finish_reason"], "stop");

    // Not streamed: one completion object.
    auto whole = post("/v1/chat/completions", {{"model", "m"}, {"stream", false}});
    ASSERT_EQ(whole.first, 200);
    auto completion = nlohmann::json::parse(whole.second);
    EXPECT_EQ(completion["object"], "chat.completion");
    EXPECT_EQ(completion["model"], "m");
    EXPECT_EQ(completion["choices"][0]["message"]["role"], "assistant");
    EXPECT_EQ(completion["choices"][0]["message"]["content"], "This is the stand-in answer.");
    EXPECT_EQ(completion["choices"][0]["finish_reason"], "stop");
    EXPECT_TRUE(completion["usage"]["total_tokens"].is_number_integer());

    // Embeddings of one text or of a list.
    auto one = nlohmann::json::parse(post("/v1/embeddings", {{"input", "one text"}}).second);
    ASSERT_EQ(one["data"].size(), 1u);
    EXPECT_EQ(one["data"][0]["object"], "embedding");
    EXPECT_EQ(one["data"][0]["index"], 0);
    // The inner braces turn into the JSON array ["a","b"], because its elements are plain strings
    // and not key-value pairs. Two inputs must give two entries in "data".
    EXPECT_EQ(nlohmann::json::parse(post("/v1/embeddings", {{"input", {"a", "b"}}}).second)["data"].size(), 2u);

    // Errors in the common format.
    auto no_input = post("/v1/embeddings", nlohmann::json::object());
    EXPECT_EQ(no_input.first, 400);
    auto error = nlohmann::json::parse(no_input.second)["error"];
    // "code" need only be present here; its value is compared in the two cases that follow.
    EXPECT_TRUE(error["message"].is_string() && error["type"].is_string() && error.contains("code")) << error;
    auto unknown = post("/v1/nothing-here", nlohmann::json::object());
    EXPECT_EQ(unknown.first, 404);
    EXPECT_EQ(nlohmann::json::parse(unknown.second)["error"]["code"], "not_found");
    standin.require_key("k");
    auto refused = post("/v1/usage", nlohmann::json::object());
    EXPECT_EQ(refused.first, 401);
    EXPECT_EQ(nlohmann::json::parse(refused.second)["error"]["code"], "invalid_api_key");
}
