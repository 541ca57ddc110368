/*
 * Checks how the command table finds a command, reads its arguments and returns a result or an
 * exact error text. The fixture registers a few small commands on a table tied to a TaskRuntime,
 * and some tests add their own. A test that uses call gets the Answer back directly, whereas
 * dispatch and dispatch_text pass it to a callback, which may run later for an Async command.
 * Answers come either as a Json value or as JSON text, and both forms have to agree.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "bridge/command_table.h"
#include "bridge/task_runtime.h"

using namespace quorvel;

namespace {

// The table is built on the runtime, so the runtime is declared first and destroyed last.
struct Fixture : ::testing::Test {
    TaskRuntime runtime;
    CommandTable table{runtime};

    void SetUp() override {
        table.add("set_window_height", CommandMode::Sync, [](const Invocation& inv) {
            auto h = inv.args.required<std::uint32_t>("height");
            auto w = inv.args.optional<std::uint32_t>("width");
            // An absent width and an explicit null both end up as null here, which the cases below
            // rely on.
            return Json{{"h", h}, {"w", w ? Json(*w) : Json()}};
        });
        table.add("set_always_on_top", CommandMode::Sync,
                  [](const Invocation& inv) { return Json(inv.args.required<bool>("enabled")); });
        table.add("move_window", CommandMode::Async, [](const Invocation& inv) {
            return Json(inv.args.required<std::string>("direction") + ":" +
                        std::to_string(inv.args.required<std::int32_t>("step")));
        });
        // The text of a thrown CommandError becomes the answer's error unchanged, with no command
        // name added.
        table.add("fails", CommandMode::Async,
                  [](const Invocation&) -> Json { throw CommandError("Failed to do it: because"); });
    }
};

}  // namespace

TEST_F(Fixture, AnswersMatchTheBridgeTexts) {
    struct Case {
        std::string name;
        Json args;
        bool ok;
        std::string expected;  // error text, or dumped result
    };
    // Numbers are refused rather than converted: 4294967296 is 2^32, one past the u32 range, and
    // would wrap to 0. A fraction such as 1.5 counts as a wrong type, while -1 is a wrong value.
    // Names are case-sensitive, and unknown keys like "extra" are ignored.
    const std::vector<Case> cases = {
        {"foo", Json::object(), false, "Command foo not found"},
        {"Set_window_height", Json::object(), false, "Command Set_window_height not found"},
        {"set_window_height", Json::object(), false,
         "invalid args `height` for command `set_window_height`: command set_window_height missing required key height"},
        {"set_window_height", {{"height", 300}}, true, R"({"h":300,"w":null})"},
        {"set_window_height", {{"height", 300}, {"width", nullptr}, {"extra", "x"}}, true, R"({"h":300,"w":null})"},
        {"set_window_height", {{"height", 300}, {"width", 380}}, true, R"({"h":300,"w":380})"},
        {"set_window_height", {{"height", -1}}, false,
         "invalid args `height` for command `set_window_height`: invalid value: integer `-1`, expected u32"},
        {"set_window_height", {{"height", 1.5}}, false,
         "invalid args `height` for command `set_window_height`: invalid type: floating point `1.5`, expected u32"},
        {"set_window_height", {{"height", 4294967296LL}}, false,
         "invalid args `height` for command `set_window_height`: invalid value: integer `4294967296`, expected u32"},
        {"set_always_on_top", {{"enabled", "true"}}, false,
         "invalid args `enabled` for command `set_always_on_top`: invalid type: string \"true\", expected a boolean"},
        {"set_always_on_top", {{"enabled", nullptr}}, false,
         "invalid args `enabled` for command `set_always_on_top`: invalid type: null, expected a boolean"},
        {"move_window", {{"direction", "left"}, {"step", -12}}, true, R"("left:-12")"},
        {"fails", Json::object(), false, "Failed to do it: because"},
    };
    for (const auto& c : cases) {
        Answer a = table.call(c.name, c.args);
        EXPECT_EQ(a.ok, c.ok) << c.name << " " << c.args.dump();
        EXPECT_EQ(a.ok ? a.value.dump() : a.error, c.expected) << c.name << " " << c.args.dump();
        // A caller asking for text gets the same answer as its JSON text.
        Answer t = table.call(c.name, c.args, "main", AnswerForm::Text);
        EXPECT_EQ(t.ok, c.ok) << c.name << " " << c.args.dump();
        EXPECT_EQ(t.ok ? t.text : t.error, c.expected) << c.name << " " << c.args.dump();
        // In text form only the text is filled in; the value stays null even on success.
        EXPECT_TRUE(t.value.is_null()) << c.name;
    }
}

TEST_F(Fixture, CommandWritingItsOwnAnswerTextServesEachForm) {
    // Atomic because Async handlers may run on a thread other than the test's.
    std::atomic<int> values{0}, texts{0};
    // The first handler builds a Json value and the second writes the answer text itself. The
    // requested form decides which of them runs.
    table.add(
        "rows", CommandMode::Async,
        [&](const Invocation& inv) {
            ++values;
            return Json::array({inv.args.required<int>("n")});
        },
        [&](const Invocation& inv) {
            ++texts;
            return "[" + std::to_string(inv.args.required<int>("n")) + "]";
        });
    EXPECT_EQ(table.call("rows", {{"n", 7}}).value, Json::array({7}));
    EXPECT_EQ(table.call("rows", {{"n", 8}}, "main", AnswerForm::Text).text, "[8]");
    // One call was made in each form, so a count of 2 would mean that a form had run the other
    // handler too.
    EXPECT_EQ(values, 1);
    EXPECT_EQ(texts, 1);
    // Its argument errors are the same in both forms.
    for (AnswerForm form : {AnswerForm::Value, AnswerForm::Text}) {
        // Reading "n" throws before either handler returns, so the error text does not depend on
        // which one was chosen.
        Answer a = table.call("rows", {{"n", "x"}}, "main", form);
        EXPECT_FALSE(a.ok);
        EXPECT_EQ(a.error, "invalid args `n` for command `rows`: invalid type: string \"x\", expected i32");
    }
}

TEST_F(Fixture, BytesPayloadIsRefusedWithItsCause) {
    std::optional<Answer> got;
    // The last argument marks the call as carrying bytes, which changes the missing-key message.
    // The command is Sync, so the callback has already run when dispatch returns and the result
    // can be checked without waiting.
    table.dispatch("set_window_height", nullptr, "main", [&](Answer a) { got = a; }, true);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->error,
              "invalid args `height` for command `set_window_height`: command set_window_height expected a value for "
              "key height but the IPC call used a bytes payload");
}

TEST_F(Fixture, ArgumentTextReachesTextCommandsAsItIs) {
    // A text command receives its arguments as the caller wrote them, without having them read as
    // JSON first.
    table.add_text("raw", CommandMode::Sync, [](TextInvocation& inv) { return Json(inv.command + ":" + inv.args_text); });
    table.add_text("raw_async", CommandMode::Async, [](TextInvocation& inv) { return Json(inv.args_text); });
    auto dispatch_text = [&](const std::string& name, std::string text) {
        // The callback shares ownership of the promise, so the promise outlives set_value even if
        // this function has already returned with the answer.
        auto promise = std::make_shared<std::promise<Answer>>();
        auto future = promise->get_future();
        table.dispatch_text(name, std::move(text), "main", [promise](Answer a) { promise->set_value(std::move(a)); });
        return future.get();
    };
    // The blanks at both ends and before the colon survive, which shows that the text was not
    // parsed and written again.
    EXPECT_EQ(dispatch_text("raw", R"( {"a" : 1} )").value, "raw: {\"a\" : 1} ");
    EXPECT_EQ(dispatch_text("raw_async", "not json").value, "not json");
    // Other commands get the text read as JSON; text that does not read is
    // refused before the command runs (page_text_test holds those rules).
    EXPECT_EQ(dispatch_text("set_window_height", R"({"height": 7})").value.dump(), R"({"h":7,"w":null})");
    // Searching backwards from position 0 tests for a prefix, so the rest of the parser's message
    // is left open.
    EXPECT_EQ(dispatch_text("set_window_height", "{oops").error.rfind(
                  "invalid args for command `set_window_height`: parse error at line 1, column 2", 0),
              0u);
    EXPECT_EQ(dispatch_text("nope", "{}").error, "Command nope not found");
    // A call with a JSON value reaches a text command as its compact text.
    EXPECT_EQ(table.call("raw", Json{{"b", {1, 2}}}).value, "raw:{\"b\":[1,2]}");
    // Asked for text, a text command's result comes as its JSON text.
    Answer t = table.call("raw", Json{{"b", "\n"}}, "main", AnswerForm::Text);
    // Escaping happens twice. The line break is first written as backslash and n in the argument
    // text; then that whole text is written as a JSON string, which doubles the backslash and
    // escapes the quotes.
    EXPECT_EQ(t.text, R"("raw:{\"b\":\"\\n\"}")");
}
