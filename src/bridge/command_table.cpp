/*
 * Runs registered commands by name and turns whatever they return or throw into an Answer.
 * Requests enter through dispatch with a JSON value or dispatch_text with JSON text, and end in
 * run or run_text, either on the calling thread or in a task on the runtime. The command map has
 * no lock and tasks keep references to its entries, so registration should be finished before
 * requests arrive from other threads, and the table must outlive its tasks.
 */
#include "bridge/command_table.h"

#include <algorithm>
#include <future>
#include <stdexcept>

#include "bridge/json_text.h"
#include "bridge/json_writer.h"
#include "bridge/task_runtime.h"

namespace quorvel {

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, entry] : commands_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

void CommandTable::insert(const std::string& name, Entry entry) {
    // emplace keeps the first entry when the name exists. A duplicate is a programming mistake, so
    // it raises logic_error instead of an error answer.
    if (!commands_.emplace(name, std::move(entry)).second) throw std::logic_error("command registered twice: " + name);
}

void CommandTable::add(const std::string& name, CommandMode mode, CommandHandler handler) {
    insert(name, Entry{mode, std::move(handler), {}, {}});
}

void CommandTable::add(const std::string& name, CommandMode mode, CommandHandler handler,
                       AnswerTextHandler answer_text) {
    insert(name, Entry{mode, std::move(handler), {}, std::move(answer_text)});
}

void CommandTable::add_text(const std::string& name, CommandMode mode, TextCommandHandler handler) {
    // Leaving the ordinary handler empty and setting text_handler is what marks a text command;
    // run and dispatch_text test that field to choose the path.
    insert(name, Entry{mode, {}, std::move(handler), {}});
}

namespace {

// `body` returns the Answer of a result; anything it throws becomes an error answer.
template <class Body>
Answer answer_of(const std::string& name, Body&& body) {
    try {
        return body();
    } catch (const CommandError& e) {
        return Answer::failure(e.what());
    } catch (const std::exception& e) {
        // Nothing but an error text leaves a command.
        return Answer::failure(e.what());
    } catch (...) {
        return Answer::failure("Command " + name + " failed");
    }
}

Answer in_form(Json result, AnswerForm form) {
    if (form == AnswerForm::Text) return Answer::result_text(json_text_of(result));
    return Answer::result(std::move(result));
}

}  // namespace

Answer CommandTable::run(const Entry& entry, const std::string& name, Json&& payload, const std::string& window,
                         bool bytes_payload, AnswerForm form) {
    if (entry.text_handler) {
        // A text command reached with a JSON value gets it as compact text. The replace handler
        // substitutes invalid UTF-8 instead of throwing, which matters because this line runs
        // outside answer_of.
        std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
        return run_text(entry, name, text, window, form);
    }
    return answer_of(name, [&] {
        Args args(name, std::move(payload), bytes_payload);
        Invocation inv{args, window};
        // In text form answer_text runs instead of the handler, not after it, so it has to do the
        // command's whole work itself.
        if (form == AnswerForm::Text && entry.answer_text) return Answer::result_text(entry.answer_text(inv));
        return in_form(entry.handler(inv), form);
    });
}

Answer CommandTable::run_text(const Entry& entry, const std::string& name, std::string& text,
                              const std::string& window, AnswerForm form) {
    return answer_of(name, [&] {
        TextInvocation inv{name, text, window};
        return in_form(entry.text_handler(inv), form);
    });
}

void CommandTable::dispatch(const std::string& name, Json payload, const std::string& window, Responder respond,
                            bool bytes_payload, AnswerForm form) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        respond(Answer::failure("Command " + name + " not found"));
        return;
    }
    const Entry& entry = it->second;
    if (entry.mode == CommandMode::Sync) {
        respond(run(entry, name, std::move(payload), window, bytes_payload, form));
        return;
    }
    // The task may run after the caller has returned, so name and window are copied and the
    // payload and responder moved in. The entry can stay a reference because unordered_map
    // elements do not move on a rehash. The lambda is mutable so that it can move the payload on.
    runtime_.spawn([&entry, name, payload = std::move(payload), window, respond = std::move(respond),
                    bytes_payload, form](std::stop_token) mutable {
        respond(run(entry, name, std::move(payload), window, bytes_payload, form));
    });
}

void CommandTable::dispatch_text(const std::string& name, std::string args_text, const std::string& window,
                                 Responder respond, AnswerForm form) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        respond(Answer::failure("Command " + name + " not found"));
        return;
    }
    // Parsing happens on the calling thread, even for an async command, and a parse error is
    // answered right there without starting a task. Otherwise dispatch looks the name up again and
    // applies the command's mode.
    if (!it->second.text_handler) {
        // Read with its explicit length and a depth limit, before anything
        // of it reaches the command; empty text is no arguments.
        Json args = Json::object();
        if (!args_text.empty()) {
            try {
                args = parse_json_text(args_text);
            } catch (const Json::exception& e) {
                respond(Answer::failure("invalid args for command `" + name + "`: " + json_error_text(e)));
                return;
            }
        }
        dispatch(name, std::move(args), window, std::move(respond), false, form);
        return;
    }
    const Entry& entry = it->second;
    if (entry.mode == CommandMode::Sync) {
        // args_text is this function's own copy, so the handler may change it in place.
        respond(run_text(entry, name, args_text, window, form));
        return;
    }
    runtime_.spawn([&entry, name, text = std::move(args_text), window, respond = std::move(respond),
                    form](std::stop_token) mutable {
        respond(run_text(entry, name, text, window, form));
    });
}

Answer CommandTable::call(const std::string& name, Json payload, const std::string& window,
                          AnswerForm form) const {
    // The promise is shared because a std::function must be copyable and a promise is not. A sync
    // command has answered before get is reached; an async one runs on the runtime while this
    // thread blocks.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(name, std::move(payload), window, [promise](Answer a) { promise->set_value(std::move(a)); }, false, form);
    return future.get();
}

}  // namespace quorvel
