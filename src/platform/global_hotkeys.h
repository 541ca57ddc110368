#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

namespace quorvel::platform {

// Modifier bits of a hotkey.
enum Modifier : std::uint8_t {
    kModAlt = 1,
    kModControl = 2,
    kModShift = 4,
    kModSuper = 8,
};

// Every key a global hotkey can use. Letters, digits and function keys are
// contiguous so they can be computed from an offset.
enum class Key : std::uint16_t {
    A = 0,                  // .. Z = 25
    Digit0 = 26,            // .. Digit9 = 35
    Numpad0 = 36,           // .. Numpad9 = 45
    F1 = 46,                // .. F24 = 69
    ArrowUp = 70,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Backquote,
    Backslash,
    BracketLeft,
    BracketRight,
    Comma,
    Equal,
    Minus,
    Period,
    Quote,
    Semicolon,
    Slash,
    Tab,
    Enter,
    Space,
    Backspace,
    Delete,
    Insert,
    Home,
    End,
    PageUp,
    PageDown,
    Escape,
    CapsLock,
    NumLock,
    ScrollLock,
    PrintScreen,
    Pause,
    NumpadAdd,
    NumpadSubtract,
    NumpadMultiply,
    NumpadDivide,
    NumpadDecimal,
    NumpadEnter,
    NumpadEqual,
    AudioVolumeUp,
    AudioVolumeDown,
    AudioVolumeMute,
    MediaPlay,
    MediaPause,
    MediaPlayPause,
    MediaStop,
    MediaTrackNext,
    MediaTrackPrevious,
};

inline Key letter_key(int index) { return static_cast<Key>(static_cast<int>(Key::A) + index); }
inline Key digit_key(int digit) { return static_cast<Key>(static_cast<int>(Key::Digit0) + digit); }
inline Key numpad_digit_key(int digit) { return static_cast<Key>(static_cast<int>(Key::Numpad0) + digit); }
inline Key function_key(int number) { return static_cast<Key>(static_cast<int>(Key::F1) + number - 1); }

// A readable name of the key ("KeyA", "Digit1", "F5", "ArrowUp").
std::string key_name(Key key);

// One system-wide shortcut: a set of modifiers and one key.
struct Hotkey {
    std::uint8_t modifiers = 0;
    Key key = Key::A;

    friend bool operator==(const Hotkey&, const Hotkey&) = default;
    friend bool operator<(const Hotkey& a, const Hotkey& b) {
        if (a.modifiers != b.modifiers) return a.modifiers < b.modifiers;
        return a.key < b.key;
    }
};

// A readable form such as "Control+Shift+KeyK".
std::string hotkey_text(const Hotkey& hotkey);

enum class HotkeyState { Pressed, Released };

// Thrown by register/unregister; the message is the error text.
class HotkeyError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The platform's system-wide shortcut facility. Presses and releases of
// registered hotkeys reach the one handler, on a thread of the facility
// (the shell moves them onto the UI thread).
class GlobalHotkeys {
public:
    using Handler = std::function<void(const Hotkey&, HotkeyState)>;

    virtual ~GlobalHotkeys() = default;

    // Whether shortcuts can work at all in this session.
    virtual bool available() const = 0;
    // Refused (HotkeyError) when the hotkey is registered already, by this
    // process or by another program.
    virtual void register_hotkey(const Hotkey& hotkey) = 0;
    virtual void unregister_hotkey(const Hotkey& hotkey) = 0;
    virtual void set_handler(Handler handler) = 0;
};

// The session's facility: X11 key grabs when an X display can be opened,
// otherwise one that logs why and refuses every registration.
std::unique_ptr<GlobalHotkeys> create_global_hotkeys();

// A facility that refuses every registration with `reason`.
std::unique_ptr<GlobalHotkeys> unavailable_global_hotkeys(std::string reason);

}  // namespace quorvel::platform
