#include "bridge/command_table.h"

#include <algorithm>
#include <future>
#include <stdexcept>

#include "bridge/task_runtime.h"

namespace quorvel {

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    out.reserve(commands_.size());
    for (const auto& [name, entry] : commands_) out.push_back(name);
    std::sort(out.begin(), out.end());
    return out;
}

void CommandTable::add(const std::string& name, CommandMode mode, CommandHandler handler) {
    if (!commands_.emplace(name, Entry{mode, std::move(handler)}).second)
        throw std::logic_error("command registered twice: " + name);
}

Answer CommandTable::run(const Entry& entry, const std::string& name, Json&& payload, const std::string& window,
                         bool bytes_payload) {
    try {
        Args args(name, std::move(payload), bytes_payload);
        Invocation inv{args, window};
        return Answer::result(entry.handler(inv));
    } catch (const CommandError& e) {
        return Answer::failure(e.what());
    } catch (const std::exception& e) {
        // Nothing but an error text leaves a command.
        return Answer::failure(e.what());
    } catch (...) {
        return Answer::failure("Command " + name + " failed");
    }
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
        respond(run(entry, name, std::move(payload), window, bytes_payload));
        return;
    }
    runtime_.spawn([&entry, name, payload = std::move(payload), window, respond = std::move(respond),
                    bytes_payload](std::stop_token) mutable {
        respond(run(entry, name, std::move(payload), window, bytes_payload));
    });
}

Answer CommandTable::call(const std::string& name, Json payload, const std::string& window) const {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    dispatch(name, std::move(payload), window, [promise](Answer a) { promise->set_value(std::move(a)); });
    return future.get();
}

}  // namespace quorvel
