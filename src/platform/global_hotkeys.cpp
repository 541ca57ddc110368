/*
 * Turns keys and hotkeys into readable text and supplies a facility that refuses all shortcuts.
 * The text is built in two layers: a key's name comes from its enum value, and the hotkey's
 * modifiers are then put in front of it. The refusing facility reports itself unavailable and
 * answers registering and unregistering with an exception that carries the reason it was built
 * with.
 */
#include "platform/global_hotkeys.h"

namespace quorvel::platform {

// The range tests rely on the order of the enum, since a group ends where the next one begins.
// Value 30 lies between Digit0 (26) and Numpad0 (36) and gives 30 - 26 = 4, so "Digit4".
std::string key_name(Key key) {
    int k = static_cast<int>(key);
    if (key >= Key::A && k <= static_cast<int>(Key::A) + 25) return std::string("Key") + static_cast<char>('A' + k);
    if (key >= Key::Digit0 && key < Key::Numpad0) return "Digit" + std::to_string(k - static_cast<int>(Key::Digit0));
    if (key >= Key::Numpad0 && key < Key::F1) return "Numpad" + std::to_string(k - static_cast<int>(Key::Numpad0));
    // Function keys count from 1, hence the + 1: value 50 gives 50 - 46 + 1 = 5, so "F5".
    if (key >= Key::F1 && key < Key::ArrowUp) return "F" + std::to_string(k - static_cast<int>(Key::F1) + 1);
    // The remaining keys have no number to compute, so a key added to the enum needs its own case
    // here. Without one it reads "Unknown", as does a value outside the enum.
    switch (key) {
        case Key::ArrowUp: return "ArrowUp";
        case Key::ArrowDown: return "ArrowDown";
        case Key::ArrowLeft: return "ArrowLeft";
        case Key::ArrowRight: return "ArrowRight";
        case Key::Backquote: return "Backquote";
        case Key::Backslash: return "Backslash";
        case Key::BracketLeft: return "BracketLeft";
        case Key::BracketRight: return "BracketRight";
        case Key::Comma: return "Comma";
        case Key::Equal: return "Equal";
        case Key::Minus: return "Minus";
        case Key::Period: return "Period";
        case Key::Quote: return "Quote";
        case Key::Semicolon: return "Semicolon";
        case Key::Slash: return "Slash";
        case Key::Tab: return "Tab";
        case Key::Enter: return "Enter";
        case Key::Space: return "Space";
        case Key::Backspace: return "Backspace";
        case Key::Delete: return "Delete";
        case Key::Insert: return "Insert";
        case Key::Home: return "Home";
        case Key::End: return "End";
        case Key::PageUp: return "PageUp";
        case Key::PageDown: return "PageDown";
        case Key::Escape: return "Escape";
        case Key::CapsLock: return "CapsLock";
        case Key::NumLock: return "NumLock";
        case Key::ScrollLock: return "ScrollLock";
        case Key::PrintScreen: return "PrintScreen";
        case Key::Pause: return "Pause";
        case Key::NumpadAdd: return "NumpadAdd";
        case Key::NumpadSubtract: return "NumpadSubtract";
        case Key::NumpadMultiply: return "NumpadMultiply";
        case Key::NumpadDivide: return "NumpadDivide";
        case Key::NumpadDecimal: return "NumpadDecimal";
        case Key::NumpadEnter: return "NumpadEnter";
        case Key::NumpadEqual: return "NumpadEqual";
        case Key::AudioVolumeUp: return "AudioVolumeUp";
        case Key::AudioVolumeDown: return "AudioVolumeDown";
        case Key::AudioVolumeMute: return "AudioVolumeMute";
        case Key::MediaPlay: return "MediaPlay";
        case Key::MediaPause: return "MediaPause";
        case Key::MediaPlayPause: return "MediaPlayPause";
        case Key::MediaStop: return "MediaStop";
        case Key::MediaTrackNext: return "MediaTrackNext";
        case Key::MediaTrackPrevious: return "MediaTrackPrevious";
        default: return "Unknown";
    }
}

// Modifiers appear in the fixed order below, not in the order of their bits, so equal hotkeys give
// equal text. Modifiers 6 (2 + 4) with key 10 give "Control+Shift+KeyK"; bits without a test here
// are ignored.
std::string hotkey_text(const Hotkey& hotkey) {
    std::string out;
    if (hotkey.modifiers & kModControl) out += "Control+";
    if (hotkey.modifiers & kModAlt) out += "Alt+";
    if (hotkey.modifiers & kModShift) out += "Shift+";
    if (hotkey.modifiers & kModSuper) out += "Super+";
    return out + key_name(hotkey.key);
}

namespace {
// Unregistering throws just as registering does, so cleanup code must expect HotkeyError too.
class UnavailableHotkeys : public GlobalHotkeys {
public:
    explicit UnavailableHotkeys(std::string reason) : reason_(std::move(reason)) {}
    bool available() const override { return false; }
    void register_hotkey(const Hotkey&) override { throw HotkeyError(reason_); }
    void unregister_hotkey(const Hotkey&) override { throw HotkeyError(reason_); }
    // The handler is dropped, since no hotkey can be registered that would call it.
    void set_handler(Handler) override {}

private:
    std::string reason_;
};
}  // namespace

std::unique_ptr<GlobalHotkeys> unavailable_global_hotkeys(std::string reason) {
    return std::make_unique<UnavailableHotkeys>(std::move(reason));
}

}  // namespace quorvel::platform
