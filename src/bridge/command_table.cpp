#include "bridge/command_table.h"

#include <future>
#include <stdexcept>

#include "bridge/task_runtime.h"

namespace quorvel {

void CommandTable::insert(const std::string& name, Entry entry) {
    if (!commands_.emplace(name, std::move(entry)).second) throw std::logic_error("command registered twice: " + name);
}

void CommandTable::add(const std::string& name, CommandMode mode, CommandHandler handler) {
    insert(name, Entry{mode, std::move(handler), {}});
}

void CommandTable::add_text(const std::string& name, CommandMode mode, TextCommandHandler handler) {
    insert(name, Entry{mode, {}, std::move(handler)});
}

namespace {

template <class Body>
Answer answer_of(const std::string& name, Body&& body) {
    try {
        return Answer::result(body());
    } catch (const CommandError& e) {
        return Answer::failure(e.what());
    } catch (const std::exception& e) {
        // Nothing but an error text leaves a command.
        return Answer::failure(e.what());
    } catch (...) {
        return Answer::failure("Command " + name + " failed");
    }
}

}  // namespace

Answer CommandTable::run(const Entry& entry, const std::string& name, const Json& payload, const std::string& window,
                         bool bytes_payload) {
    if (entry.text_handler) {
        std::string text = payload.dump(-1, ' ', false, Json::error_handler_t::replace);
        return run_text(entry, name, text, window);
    }
    return answer_of(name, [&] {
        Args args(name, payload, bytes_payload);
        Invocation inv{args, window};
        return entry.handler(inv);
    });
}

Answer CommandTable::run_text(const Entry& entry, const std::string& name, std::string& text,
                              const std::string& window) {
    return answer_of(name, [&] {
        TextInvocation inv{name, text, window};
        return entry.text_handler(inv);
    });
}

void CommandTable::dispatch(const std::string& name, Json payload, const std::string& window, Responder respond,
                            bool bytes_payload) const {
    auto it = commands_.find(name);
    if (it == commands_.end()) {
        respond(Answer::failure("Command " + name + " not found"));
        return;
    }
    const Entry& entry = it->second;
    if (entry.mode == CommandMode::Sync) {
        respond(run(entry, name, payload, window, bytes_payload));
        return;
    }
    runtime_.spawn([&entry, name, payload = std::move(payload), window, respond = std::move(respond),
                    bytes_payload](std::stop_token) { respond(run(entry, name, payload, window, bytes_payload)); });
}

void CommandTable::dispatch_text(const std::string& name, std::string args_text, const std::string& window,
                                 Responder respond) const {
    auto it = commands_.find(name);
    if (it == commands_.end() || !it->second.text_handler) {
        Json args = Json::parse(args_text, nullptr, false);
        if (args.is_discarded()) args = Json::object();
        dispatch(name, std::move(args), window, std::move(respond));
        return;
    }
    const Entry& entry = it->second;
    if (entry.mode == CommandMode::Sync) {
        respond(run_text(entry, name, args_text, window));
        return;
    }
    runtime_.spawn([&entry, name, text = std::move(args_text), window,
                    respond = std::move(respond)](std::stop_token) mutable {
        respond(run_text(entry, name, text, window));
    });
}

Answer CommandTable::call(const std::string& name, Json payload, const std::string& window) const {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(name, std::move(payload), window, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

}  // namespace quorvel
