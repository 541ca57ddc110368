/*
 * Turns shortcut text into a hotkey value made of modifier bits and one main key. parse_shortcut
 * splits the text at each plus sign, trims the pieces and tries a piece first as a modifier, then
 * as a key through parse_key_token and the name table. Names are matched in lower case, so both
 * lookups depend on lowering the token first. Text that does not fit ends in a ShortcutParseError,
 * so a caller gets a complete hotkey or an exception.
 */
#include "shortcuts/shortcut_parser.h"

#include <unordered_map>
#include <vector>

namespace quorvel::shortcuts {

using platform::Key;

namespace {

// Lowers ASCII letters only and ignores the locale; other bytes, such as those of UTF-8
// characters, pass through unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The result is a view into the caller's text, so it must not outlive that text. A blank string
// gives an empty view.
std::string_view trim(std::string_view s) {
    auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

// Built on the first call and shared afterwards; the static's initialization is thread-safe. Names
// must be added in lower case, because parse_key_token lowers the token before it looks here.
const std::unordered_map<std::string, Key>& key_table() {
    static const auto table = [] {
        std::unordered_map<std::string, Key> t;
        for (int i = 0; i < 26; ++i) {
            std::string letter(1, static_cast<char>('a' + i));
            t[letter] = platform::letter_key(i);
            t["key" + letter] = platform::letter_key(i);
        }
        // The bare digit and the numpad key are different hotkeys: "5" and "digit5" give one key,
        // "num5" and "numpad5" the other.
        for (int d = 0; d < 10; ++d) {
            std::string digit = std::to_string(d);
            t[digit] = platform::digit_key(d);
            t["digit" + digit] = platform::digit_key(d);
            t["num" + digit] = platform::numpad_digit_key(d);
            t["numpad" + digit] = platform::numpad_digit_key(d);
        }
        for (int f = 1; f <= 24; ++f) t["f" + std::to_string(f)] = platform::function_key(f);
        const std::pair<const char*, Key> named[] = {
            {"up", Key::ArrowUp}, {"arrowup", Key::ArrowUp}, {"down", Key::ArrowDown}, {"arrowdown", Key::ArrowDown},
            {"left", Key::ArrowLeft}, {"arrowleft", Key::ArrowLeft}, {"right", Key::ArrowRight},
            {"arrowright", Key::ArrowRight},
            {"`", Key::Backquote}, {"backquote", Key::Backquote}, {"\\", Key::Backslash}, {"backslash", Key::Backslash},
            {"[", Key::BracketLeft}, {"bracketleft", Key::BracketLeft}, {"]", Key::BracketRight},
            {"bracketright", Key::BracketRight}, {",", Key::Comma}, {"comma", Key::Comma}, {"=", Key::Equal},
            {"equal", Key::Equal}, {"-", Key::Minus}, {"minus", Key::Minus}, {".", Key::Period}, {"period", Key::Period},
            {"'", Key::Quote}, {"quote", Key::Quote}, {";", Key::Semicolon}, {"semicolon", Key::Semicolon},
            {"/", Key::Slash}, {"slash", Key::Slash},
            {"tab", Key::Tab}, {"enter", Key::Enter}, {"space", Key::Space}, {"backspace", Key::Backspace},
            {"delete", Key::Delete}, {"insert", Key::Insert}, {"home", Key::Home}, {"end", Key::End},
            {"pageup", Key::PageUp}, {"pagedown", Key::PageDown}, {"esc", Key::Escape}, {"escape", Key::Escape},
            {"capslock", Key::CapsLock}, {"numlock", Key::NumLock}, {"scrolllock", Key::ScrollLock},
            {"printscreen", Key::PrintScreen}, {"pause", Key::Pause}, {"pausebreak", Key::Pause},
            {"numadd", Key::NumpadAdd}, {"numplus", Key::NumpadAdd}, {"numpadadd", Key::NumpadAdd},
            {"numpadplus", Key::NumpadAdd}, {"numsubtract", Key::NumpadSubtract},
            {"numpadsubtract", Key::NumpadSubtract}, {"nummultiply", Key::NumpadMultiply},
            {"numpadmultiply", Key::NumpadMultiply}, {"numdivide", Key::NumpadDivide},
            {"numpaddivide", Key::NumpadDivide}, {"numdecimal", Key::NumpadDecimal},
            {"numpaddecimal", Key::NumpadDecimal}, {"numenter", Key::NumpadEnter}, {"numpadenter", Key::NumpadEnter},
            {"numequal", Key::NumpadEqual}, {"numpadequal", Key::NumpadEqual},
            {"volumeup", Key::AudioVolumeUp}, {"audiovolumeup", Key::AudioVolumeUp},
            {"volumedown", Key::AudioVolumeDown}, {"audiovolumedown", Key::AudioVolumeDown},
            {"volumemute", Key::AudioVolumeMute}, {"audiovolumemute", Key::AudioVolumeMute},
            {"mediaplay", Key::MediaPlay}, {"mediapause", Key::MediaPause}, {"mediaplaypause", Key::MediaPlayPause},
            {"mediastop", Key::MediaStop}, {"mediatracknext", Key::MediaTrackNext},
            {"mediatrackprev", Key::MediaTrackPrevious}, {"mediatrackprevious", Key::MediaTrackPrevious},
        };
        for (const auto& [name, key] : named) t[name] = key;
        return t;
    }();
    return table;
}

// Expects a token already trimmed and lowered. The "cmdorctrl" family means Control on every
// platform here, while "cmd" alone means Super.
std::optional<std::uint8_t> modifier_of(const std::string& token) {
    if (token == "alt" || token == "option") return platform::kModAlt;
    if (token == "ctrl" || token == "control" || token == "cmdorctrl" || token == "cmdorcontrol" ||
        token == "commandorctrl" || token == "commandorcontrol")
        return platform::kModControl;
    if (token == "shift") return platform::kModShift;
    if (token == "super" || token == "cmd" || token == "command") return platform::kModSuper;
    return std::nullopt;
}

[[noreturn]] void format_error(std::string_view text) {
    throw ShortcutParseError("Unexpected hotkey string format: \"" + std::string(text) +
                             "\", a hotkey should have the modifiers first and only contain one main key");
}

[[noreturn]] void unknown_key(std::string_view token) {
    throw ShortcutParseError("Couldn't recognize \"" + std::string(token) + "\" as a valid key code for hotkey");
}

}  // namespace

std::optional<Key> parse_key_token(std::string_view token) {
    const auto& table = key_table();
    auto it = table.find(lower(token));
    if (it == table.end()) return std::nullopt;
    return it->second;
}

platform::Hotkey parse_shortcut(std::string_view text) {
    platform::Hotkey hotkey;
    // Without a plus sign no modifier lookup takes place, so "ctrl" alone fails as an unknown key,
    // and " k" fails because of its blank.
    if (text.find('+') == std::string_view::npos) {
        // A lone key token is taken whole, without trimming.
        auto key = parse_key_token(text);
        if (!key) unknown_key(text);
        hotkey.key = *key;
        return hotkey;
    }
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    // For "ctrl+shift+k" the pieces start at 0, 5 and 11. A trailing plus, as in "ctrl+", leaves
    // start at the end of the text, where substr yields an empty piece that is rejected below.
    for (;;) {
        auto plus = text.find('+', start);
        tokens.push_back(text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start));
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    bool have_key = false;
    for (auto raw : tokens) {
        auto token = trim(raw);
        // Tested before the order check, so "k+" is reported as an empty token and not as a
        // misplaced one.
        if (token.empty())
            throw ShortcutParseError("Unexpected empty token while parsing hotkey: \"" + std::string(text) + "\"");
        // Once the key is found nothing may follow, which rejects both "a+b" and "k+ctrl".
        if (have_key) format_error(text);
        if (auto mod = modifier_of(lower(token))) {
            // Bits are combined with OR, so a repeated modifier such as "ctrl+control+k" equals
            // "ctrl+k".
            hotkey.modifiers |= *mod;
            continue;
        }
        auto key = parse_key_token(token);
        if (!key) unknown_key(token);
        hotkey.key = *key;
        have_key = true;
    }
    // Reached with modifiers alone, as in "ctrl+shift".
    if (!have_key) format_error(text);
    return hotkey;
}

}  // namespace quorvel::shortcuts
