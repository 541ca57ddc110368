#pragma once
// An event a page emits arrives as text, read as JSON text (exactly one
// value; a NUL byte, trailing text or nesting deeper than kMaxJsonDepth is
// refused) before anything of it reaches the windows or the core. A
// command's arguments are read the same way by CommandTable::dispatch_text.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/event_bus.h"

namespace quorvel {

// Reads the payload (empty text: null) and emits the event. When the text
// does not read nothing is emitted and the reason is returned.
std::optional<std::string> emit_page_event(EventBus& events, const std::string& name, std::string_view payload_text);

}  // namespace quorvel
