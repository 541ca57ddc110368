// The stand-in's own extension points: websocket routing and the control API.
#include <gtest/gtest.h>

#include <future>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "managed_api/http_client.h"
#include "standin/standin.h"

namespace ma = quorvel::managed_api;
namespace beast = boost::beast;
using quorvel::testing::Standin;
using quorvel::testing::WebSocketSession;

TEST(Standin, RoutesAWebsocketUpgradeToItsHandler) {
    Standin standin;
    std::vector<WebSocketSession::Message> seen;
    std::optional<std::uint16_t> close_code;
    std::promise<void> done;
    standin.on_websocket("/v1/stt/stream", [&](WebSocketSession& ws) {
        while (auto m = ws.read()) {
            seen.push_back(*m);
            if (!m->binary) ws.send_text(R"({"type":"final","text":"echo )" + m->data + "\"}");
        }
        close_code = ws.close_code();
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
    ws.write(boost::asio::buffer(std::string("\x00\x01", 2)));
    ws.close(beast::websocket::close_code::normal);
    done.get_future().wait();

    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FALSE(seen[0].binary);
    EXPECT_TRUE(seen[1].binary);
    EXPECT_EQ(seen[1].data, std::string("\x00\x01", 2));
    EXPECT_EQ(close_code, 1000);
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
    auto get = [&](const std::string& path) {
        ma::HttpRequest r;
        r.url = standin.base_url() + path;
        auto resp = client.send(r);
        return std::make_pair(resp.status(), resp.read_all());
    };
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
    ASSERT_EQ(recorded.size(), 3u);  // control requests are not recorded
    EXPECT_EQ(recorded[2]["path"], "/v1/chat/completions");
    EXPECT_EQ(recorded[2]["body"], "{}");

    EXPECT_EQ(post("/__control/require_key", R"({"key":"k-1"})").first, 200);
    EXPECT_EQ(get("/v1/usage").first, 401);
    EXPECT_EQ(post("/__control/reset", "{}").first, 200);
    EXPECT_EQ(get("/v1/usage").first, 200);
    EXPECT_EQ(nlohmann::json::parse(get("/__control/requests").second).size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(get("/__control/connections").second)["accepted"], 0u);
}
