#pragma once
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/global_hotkeys.h"

namespace quorvel::shortcuts {

// A shortcut text that does not describe one hotkey; the message names why.
class ShortcutParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a shortcut text such as "ctrl+shift+k": modifiers first (any order,
// any letter case, synonyms allowed), then exactly one key.
platform::Hotkey parse_shortcut(std::string_view text);

// One key token (any letter case); nothing when it names no key.
std::optional<platform::Key> parse_key_token(std::string_view token);

}  // namespace quorvel::shortcuts
