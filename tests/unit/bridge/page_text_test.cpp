// What pages send as text: read with its explicit length and a depth limit
// before it reaches a command or the event bus, then handed on unchanged.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "bridge/command_table.h"
#include "bridge/json_text.h"
#include "bridge/page_events.h"
#include "bridge/task_runtime.h"

using namespace quorvel;

namespace {

// `{"x":[[[...1...]]]}` with `levels` arrays inside the object.
std::string nested_args(std::size_t levels) {
    // The enclosing object counts as a level too, so the text is levels + 1 deep.
    return R"({"x":)" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
}

// Both echo commands return their parsed arguments, so an answer shows exactly what a handler
// received. The recorder listens on the bus and is therefore declared after it.
struct PageFixture : ::testing::Test {
    TaskRuntime runtime;
    CommandTable table{runtime};
    EventBus events;
    EventRecorder recorder{events};

    void SetUp() override {
        table.add("echo_sync", CommandMode::Sync, [](const Invocation& inv) { return inv.args.raw(); });
        table.add("echo_async", CommandMode::Async, [](const Invocation& inv) { return inv.args.raw(); });
    }

    // Blocks until the callback has delivered the answer, so Sync and Async commands can share the
    // same checks.
    Answer send(const std::string& name, std::string_view text) {
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        table.dispatch_text(name, std::string(text), "main", [promise](Answer a) { promise->set_value(std::move(a)); });
        return future.get();
    }
};

}  // namespace

TEST_F(PageFixture, ArgumentTextIsReadWholeOrRefused) {
    // The text has 2 * 60000 brackets and 7 other characters, 120,007 bytes in all. A reader that
    // recursed once per level without a limit could run out of stack on it.
    const std::string deep = nested_args(60000);  // about 120 KB
    ASSERT_GT(deep.size(), 120000u);
    struct Case {
        std::string text;
        bool ok;
        std::string expected;  // dumped result, or the start of the error text
    };
    // Empty text counts as an empty object. Text after a NUL still belongs to the input: {"a":1}
    // fills bytes 1 to 7, so the NUL is refused at byte 8 instead of ending the text. A second
    // object after a blank is refused at column 9. "CMD" stands for the command name and is filled
    // in below.
    const std::vector<Case> cases = {
        {"", true, "{}"},
        {R"({"a":[1,{"b":null}]})", true, R"({"a":[1,{"b":null}]})"},
        {"  {\"a\":1}\r\n\t", true, R"({"a":1})"},
        // The deepest arguments allowed: the object and 127 arrays.
        {nested_args(kMaxJsonDepth - 1), true, nested_args(kMaxJsonDepth - 1)},
        {nested_args(kMaxJsonDepth), false, "invalid args for command `CMD`: parse error at byte "},
        {deep, false, "invalid args for command `CMD`: parse error at byte "},
        {std::string(R"({"a":1})") + '\0' + "{garbage", false,
         "invalid args for command `CMD`: parse error at byte 8: syntax error while parsing value - unexpected NUL "
         "byte; expected end of input"},
        {std::string(R"({"a":)") + '\0' + "1}", false, "invalid args for command `CMD`: parse error at line 1, column 6"},
        {R"({"a":1} {"b":2})", false, "invalid args for command `CMD`: parse error at line 1, column 9"},
        {"not json", false, "invalid args for command `CMD`: parse error at line 1, column 2"},
    };
    for (const char* name : {"echo_sync", "echo_async"}) {
        for (const auto& c : cases) {
            // The text is cut to 40 characters so that a failure does not print the whole nested
            // input.
            SCOPED_TRACE(std::string(name) + " " + c.text.substr(0, 40));
            Answer a = send(name, c.text);
            ASSERT_EQ(a.ok, c.ok) << a.error;
            if (c.ok) {
                EXPECT_EQ(a.value.dump(), c.expected);
            } else {
                std::string expected = c.expected;
                expected.replace(expected.find("CMD"), 3, name);
                // Only the start is compared, because some expected texts stop before the byte
                // position or the parser's own wording.
                EXPECT_EQ(a.error.substr(0, expected.size()), expected);
            }
        }
    }
    // The colon after the command name is at index 36, so a search from 40 skips it and finds the
    // one after the byte position. The comparison then covers the message to its very end.
    EXPECT_EQ(send("echo_sync", deep).error.substr(send("echo_sync", deep).error.find(": ", 40)),
              ": nesting deeper than 128 levels");
    // An unknown name is answered as such, whatever the text holds.
    EXPECT_EQ(send("nope", deep).error, "Command nope not found");
}

TEST_F(PageFixture, EventPayloadTextIsReadWholeOrNotEmitted) {
    // An empty optional means that the event was emitted; otherwise it holds the error text.
    EXPECT_EQ(emit_page_event(events, "plain", R"({"seq":1})"), std::nullopt);
    // Empty text is accepted here as well, but it gives a null payload, not the empty object that
    // commands get.
    EXPECT_EQ(emit_page_event(events, "empty", ""), std::nullopt);
    auto deep = emit_page_event(events, "deep", nested_args(60000));
    ASSERT_TRUE(deep);
    EXPECT_NE(deep->find("nesting deeper than 128 levels"), std::string::npos) << *deep;
    // A reader that stopped at the NUL would accept this as the number 1.
    EXPECT_TRUE(emit_page_event(events, "junk", std::string("1") + '\0' + "2"));
    EXPECT_TRUE(emit_page_event(events, "broken", "{"));

    auto all = recorder.all();
    // Only the first two calls may have reached the bus; the three refused ones leave no event
    // behind.
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].event, "plain");
    EXPECT_EQ(all[0].payload, (Json{{"seq", 1}}));
    EXPECT_EQ(all[1].event, "empty");
    EXPECT_TRUE(all[1].payload.is_null());
}

TEST_F(PageFixture, ArgumentsReachTheHandlerWithoutACopy) {
    // A handler that takes its body gets the very string the caller built:
    // neither the dispatch nor the task hand-over copies the arguments.
    std::promise<const char*> seen_sync, seen_async;
    table.add("take_sync", CommandMode::Sync, [&](const Invocation& inv) {
        // Taking moves the value out and leaves null under its key. If the key is missing, the
        // handler ends here, so the last call of this test does not reach set_value, which would
        // throw on a second use.
        Json body = inv.args.take("body");
        seen_sync.set_value(body.get_ref<const std::string&>().data());
        EXPECT_TRUE(inv.args.raw()["body"].is_null());
        return Json(nullptr);
    });
    table.add("take_async", CommandMode::Async, [&](const Invocation& inv) {
        Json body = inv.args.take("body");
        seen_async.set_value(body.get_ref<const std::string&>().data());
        return Json(nullptr);
    });
    const std::vector<std::pair<const char*, std::promise<const char*>*>> commands = {{"take_sync", &seen_sync},
                                                                                      {"take_async", &seen_async}};
    for (const auto& c : commands) {
        // At 1 MiB the string lies on the heap, far beyond any small-string buffer. Moving it
        // keeps the address of its characters, while a copy would have a new one.
        Json args = {{"body", std::string(1 << 20, 'x')}};
        // Noted before the arguments are moved away, and later only compared, not read through.
        const char* original = args["body"].get_ref<const std::string&>().data();
        auto done = std::make_shared<std::promise<Answer>>();
        table.dispatch(c.first, std::move(args), "main", [done](Answer a) { done->set_value(std::move(a)); });
        EXPECT_TRUE(done->get_future().get().ok);
        EXPECT_EQ(c.second->get_future().get(), original) << c.first;
    }
    // A missing key is the usual argument error.
    EXPECT_EQ(table.call("take_sync", Json::object()).error,
              "invalid args `body` for command `take_sync`: command take_sync missing required key body");
}
