#pragma once
// What a page sends over its channel arrives as text: the arguments of a
// command and the payload of an event. Both are read as JSON text (exactly
// one value; a NUL byte, trailing text or nesting deeper than
// kMaxJsonDepth is refused) before anything of them reaches the core, and
// the value read is handed on without a copy.
#include <optional>
#include <string>
#include <string_view>

#include "bridge/command_table.h"
#include "bridge/event_bus.h"

namespace quorvel {

// Reads the arguments and dispatches the command; empty text means no
// arguments. A name that matches no command is answered "Command {} not
// found" whatever the text holds; text that does not read is answered with
// "invalid args for command `{}`: {}" and the command does not run.
void dispatch_page_command(const CommandTable& commands, const std::string& name, std::string_view args_text,
                           const std::string& window, Responder respond);

// Reads the payload (empty text: null) and emits the event. When the text
// does not read nothing is emitted and the reason is returned.
std::optional<std::string> emit_page_event(EventBus& events, const std::string& name, std::string_view payload_text);

}  // namespace quorvel
