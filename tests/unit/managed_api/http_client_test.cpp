// The pooled HTTP client against the stand-in: streaming, pooling, aborting.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "managed_api/http_client.h"
#include "standin/standin.h"

namespace ma = quorvel::managed_api;
using quorvel::testing::Piece;
using quorvel::testing::Response;
using quorvel::testing::Standin;
using namespace std::chrono_literals;

// The server side holds back "second" until the test has received "first", so a client that
// gathered the whole body before returning could not pass.
TEST(HttpClient, BodyArrivesPieceByPieceBeforeItEnds) {
    Standin standin;
    std::atomic<bool> release{false};
    Response r;
    r.headers.push_back({"Content-Type", "text/plain"});
    r.producer = [&](quorvel::testing::StreamWriter& w) {
        w.write("first");
        // Gives up after 500 waits of 10 ms, about 5 seconds, so a client that never hands out the
        // first piece fails the test and does not hang it.
        for (int i = 0; i < 500 && !release; ++i) std::this_thread::sleep_for(10ms);
        w.write("second");
    };
    standin.script("GET", "/slow", r);
    ma::HttpClient client;
    ma::HttpRequest req;
    req.url = standin.base_url() + "/slow";
    auto resp = client.send(req);
    EXPECT_EQ(resp.status(), 200);
    // The server sent "Content-Type", so this also needs a lookup that ignores case.
    EXPECT_EQ(resp.header("content-type"), "text/plain");
    // The first piece is handed out while the server still holds the second.
    EXPECT_EQ(resp.next_chunk(), "first");
    release = true;
    EXPECT_EQ(resp.next_chunk(), "second");
    // An empty result marks the end of the body.
    EXPECT_FALSE(resp.next_chunk());
}

TEST(HttpClient, AbortWhileWaitingForTheHeadOrTheBody) {
    Standin standin;
    Response slow_head = Response::text(200, "late");
    slow_head.head_delay = 3000ms;
    standin.script("GET", "/head", slow_head);
    Response slow_body = Response::event_stream({{"a", 0ms}, {"b", 3000ms}});
    standin.script("GET", "/body", slow_body);
    ma::HttpClient client;

    std::stop_source stop;
    std::thread t([&] {
        std::this_thread::sleep_for(100ms);
        stop.request_stop();
    });
    auto start = std::chrono::steady_clock::now();
    ma::HttpRequest head_req;
    head_req.url = standin.base_url() + "/head";
    EXPECT_THROW(client.send(head_req, stop.get_token()), ma::HttpAborted);
    // The thread must be joined before it goes out of scope, since destroying a joinable
    // std::thread ends the program.
    t.join();
    // The head is due after 3000 ms and the stop comes at about 100 ms, so staying below 2500 ms
    // shows that the wait was cut short.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);

    // A stop request cannot be taken back, so the second half needs a fresh source.
    std::stop_source stop2;
    ma::HttpRequest body_req;
    body_req.url = standin.base_url() + "/body";
    auto resp = client.send(body_req, stop2.get_token());
    // Taking "a" first makes sure that the next call is waiting inside the body when the stop
    // arrives.
    EXPECT_EQ(resp.next_chunk(stop2.get_token()), "a");
    std::thread t2([&] {
        std::this_thread::sleep_for(100ms);
        stop2.request_stop();
    });
    EXPECT_THROW(resp.next_chunk(stop2.get_token()), ma::HttpAborted);
    t2.join();
}

TEST(HttpClient, IdlePoolKeepsAtMostFourConnectionsPerHost) {
    Standin standin;
    standin.script("GET", "/s", Response::event_stream({{"x", 200ms}}));
    ma::HttpClient client;
    // The key is made of scheme, host and port; the path plays no part, so requests for other
    // paths share the same idle connections.
    const std::string key = ma::host_key_of(standin.base_url() + "/s");
    EXPECT_EQ(key, "http://127.0.0.1:" + std::to_string(standin.port()));
    {
        // Six requests at once need six connections.
        std::vector<ma::HttpResponse> open;
        // Each response is kept open with its body unread, so its connection cannot serve the next
        // request.
        for (int i = 0; i < 6; ++i) {
            ma::HttpRequest req;
            req.url = standin.base_url() + "/s";
            open.push_back(client.send(req));
        }
        // Reading to the end frees the connections: six come back, four are kept idle.
        for (auto& r : open) EXPECT_EQ(r.read_all(), "x");
    }
    EXPECT_EQ(standin.accepted_connections(), 6u);
    EXPECT_EQ(client.idle_count(key), 4u);
    // Later requests reuse the idle ones.
    for (int i = 0; i < 4; ++i) {
        ma::HttpRequest req;
        req.url = standin.base_url() + "/v1/usage";
        // These run one after another on another path, and the accepted count staying at 6 proves
        // that no new connection was opened.
        EXPECT_EQ(client.send(req).status(), 200);
    }
    EXPECT_EQ(standin.accepted_connections(), 6u);
}

TEST(HttpClient, ServerClosingAnIdleConnectionIsNotAFailure) {
    Standin standin;
    Response closing = Response::json(200, {{"ok", true}});
    // The server closes after each answer, so every request needs a new connection, three in all,
    // and none may fail because the previous one is gone.
    closing.close = true;
    standin.script("GET", "/close", closing);
    ma::HttpClient client;
    for (int i = 0; i < 3; ++i) {
        ma::HttpRequest req;
        req.url = standin.base_url() + "/close";
        auto resp = client.send(req);
        EXPECT_EQ(resp.read_all(), R"({"ok":true})");
    }
    EXPECT_EQ(standin.accepted_connections(), 3u);
}

TEST(HttpClient, BodyWithoutLengthEndsAtClose) {
    Standin standin;
    Response r = Response::event_stream({{"one ", 0ms}, {"two", 20ms}});
    // With neither chunking nor a length, only the closed connection marks the end, and it must
    // count as a normal end of the body.
    r.chunked = false;
    standin.script("GET", "/eof", r);
    ma::HttpClient client;
    ma::HttpRequest req;
    req.url = standin.base_url() + "/eof";
    EXPECT_EQ(client.send(req).read_all(), "one two");
}
