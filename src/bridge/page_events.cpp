/*
 * Parses a page's payload text into a value and emits it on the bus, turning a parse error into
 * returned text instead of an exception.
 */
#include "bridge/page_events.h"

#include "bridge/json_text.h"

namespace quorvel {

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
