/*
 * Turns a page's text into values for the command table and the event bus. A parse error is caught
 * here: a command gets a failure answer through its responder, while an event's reason is returned
 * to the caller.
 */
#include "bridge/page_requests.h"

#include "bridge/json_text.h"

namespace quorvel {

void dispatch_page_command(const CommandTable& commands, const std::string& name, std::string_view args_text,
                           const std::string& window, Responder respond) {
    if (!commands.has(name)) {
        respond(Answer::failure("Command " + name + " not found"));
        return;
    }
    // Empty text gives an empty object here, whereas an event's empty payload becomes null.
    Json args = Json::object();
    if (!args_text.empty()) {
        try {
            args = parse_json_text(args_text);
        } catch (const Json::exception& e) {
            respond(Answer::failure("invalid args for command `" + name + "`: " + json_error_text(e)));
            return;
        }
    }
    // The responder is moved away only here; the earlier paths return after answering.
    commands.dispatch(name, std::move(args), window, std::move(respond));
}

std::optional<std::string> emit_page_event(EventBus& events, const std::string& name, std::string_view payload_text) {
    Json payload = nullptr;
    if (!payload_text.empty()) {
        try {
            payload = parse_json_text(payload_text);
        } catch (const Json::exception& e) {
            return json_error_text(e);
        }
    }
    events.emit(name, payload);
    return std::nullopt;
}

}  // namespace quorvel
