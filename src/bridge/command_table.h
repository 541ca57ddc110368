#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "bridge/args.h"
#include "bridge/json.h"

namespace quorvel {

class TaskRuntime;

// How a caller takes its answers: as JSON values, or as their JSON text (a
// page, which gets the text anyway). In text form the text is written on the
// command's own thread, and a command that can write its result straight from
// its source (a large select) never builds the value at all.
enum class AnswerForm { Value, Text };

// One answer: a JSON result or one error text.
struct Answer {
    bool ok = true;
    Json value;         // when ok, in value form
    std::string error;  // when !ok
    std::string text;   // when ok, in text form: the result as JSON text

    static Answer result(Json v) { return Answer{true, std::move(v), {}, {}}; }
    static Answer result_text(std::string t) { return Answer{true, nullptr, {}, std::move(t)}; }
    static Answer failure(std::string e) { return Answer{false, nullptr, std::move(e), {}}; }
};

// What a handler sees of the request besides its arguments.
struct Invocation {
    Args& args;  // a handler may take large values out of it (Args::take)
    std::string window;  // label of the calling window ("" when unknown)
};

enum class CommandMode { Sync, Async };

// A handler returns the result or throws CommandError with the error text.
using CommandHandler = std::function<Json(const Invocation&)>;

// A command that reads its arguments from the request's JSON text itself,
// for arguments too large to build a JSON tree of first (thousands of
// vectors). `args_text` may be modified (e.g. padded for a parser).
struct TextInvocation {
    const std::string& command;
    std::string& args_text;
    std::string window;
};
using TextCommandHandler = std::function<Json(TextInvocation&)>;
// Writes the result a command's CommandHandler would return as its JSON text
// (exactly what json_text_of writes for it), without building the value.
using AnswerTextHandler = std::function<std::string(const Invocation&)>;
using Responder = std::function<void(Answer)>;

// The core side of the command bridge: an exact-name table of commands.
// Synchronous commands run on the calling (UI) thread; asynchronous ones on
// the task runtime, answering from there (the shell posts the answer back).
class CommandTable {
public:
    explicit CommandTable(TaskRuntime& runtime) : runtime_(runtime) {}

    void add(const std::string& name, CommandMode mode, CommandHandler handler);
    // A command that also writes its result as text itself, for callers
    // taking the text form.
    void add(const std::string& name, CommandMode mode, CommandHandler handler, AnswerTextHandler answer_text);
    void add_text(const std::string& name, CommandMode mode, TextCommandHandler handler);
    bool has(const std::string& name) const { return commands_.count(name) != 0; }
    std::size_t size() const { return commands_.size(); }
    CommandMode mode(const std::string& name) const { return commands_.at(name).mode; }
    // Every registered name, sorted.
    std::vector<std::string> names() const;

    // `payload` is the JSON object of arguments, moved along to the handler
    // (never copied); `bytes_payload` marks a raw byte request. Exactly one
    // answer reaches `respond`.
    void dispatch(const std::string& name, Json payload, const std::string& window, Responder respond,
                  bool bytes_payload = false, AnswerForm form = AnswerForm::Value) const;

    // Dispatches a request whose arguments arrive as JSON text (what a page
    // sends): a text command gets the text as it is; any other command gets
    // it read as JSON text (exactly one value; a NUL byte, trailing text or
    // nesting deeper than kMaxJsonDepth is refused) and handed on without a
    // copy. Empty text is no arguments; text that does not read is answered
    // "invalid args for command `{}`: {}" and the command does not run. A name
    // that matches no command is answered "Command {} not found".
    void dispatch_text(const std::string& name, std::string args_text, const std::string& window,
                       Responder respond, AnswerForm form = AnswerForm::Value) const;

    // Runs a command to completion on the calling thread; for tests and tools.
    Answer call(const std::string& name, Json payload, const std::string& window = "main",
                AnswerForm form = AnswerForm::Value) const;

private:
    struct Entry {
        CommandMode mode;
        CommandHandler handler;           // set for ordinary commands
        TextCommandHandler text_handler;  // set for text commands
        AnswerTextHandler answer_text;    // set for ordinary commands that write their own answer text
    };
    static Answer run(const Entry& entry, const std::string& name, Json&& payload, const std::string& window,
                      bool bytes_payload, AnswerForm form);
    static Answer run_text(const Entry& entry, const std::string& name, std::string& text, const std::string& window,
                           AnswerForm form);
    void insert(const std::string& name, Entry entry);

    TaskRuntime& runtime_;
    std::unordered_map<std::string, Entry> commands_;
};

}  // namespace quorvel
