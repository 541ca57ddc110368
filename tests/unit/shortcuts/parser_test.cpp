/*
 * Pins the grammar of shortcut texts: modifiers first, then one main key, joined by plus signs.
 * One table lists accepted texts with the hotkey they give, another lists rejected texts with
 * their exact messages, and the last test checks that key names and key parsing agree. The
 * messages matter beyond this file, because the shortcut commands pass them on in their answers.
 */
#include <gtest/gtest.h>

#include "shortcuts/shortcut_parser.h"

namespace quorvel::shortcuts {
namespace {

using platform::Hotkey;
using platform::Key;

// Modifiers are bits of one byte, so neither order nor repetition counts:
// "Control+CMDORCONTROL+ctrl+a" sets the same single bit three times.
constexpr std::uint8_t kCtrl = platform::kModControl;
constexpr std::uint8_t kShift = platform::kModShift;
constexpr std::uint8_t kAlt = platform::kModAlt;
constexpr std::uint8_t kSuper = platform::kModSuper;

TEST(ShortcutParserTest, AcceptedTexts) {
    // Letters count from zero, so K is letter_key(10), while function keys go by their own number,
    // as in function_key(24) for F24. Case is ignored, and several names may lead to one key, such
    // as "5" and "Digit5".
    const std::pair<const char*, Hotkey> cases[] = {
        {"ctrl+shift+k", {kCtrl | kShift, platform::letter_key(10)}},
        {"SHIFT + ctrl + K", {kCtrl | kShift, platform::letter_key(10)}},
        {"CmdOrCtrl+Alt+Space", {kCtrl | kAlt, Key::Space}},
        {"commandorcontrol+option+KeyA", {kCtrl | kAlt, Key::A}},
        {"Control+CMDORCONTROL+ctrl+a", {kCtrl, Key::A}},
        {"super+F24", {kSuper, platform::function_key(24)}},
        {"cmd+command+f1", {kSuper, platform::function_key(1)}},
        {"alt+Digit5", {kAlt, platform::digit_key(5)}},
        {"shift+5", {kShift, platform::digit_key(5)}},
        {"ctrl+num0", {kCtrl, platform::numpad_digit_key(0)}},
        {"ctrl+Numpad9", {kCtrl, platform::numpad_digit_key(9)}},
        {"ctrl+shift+up", {kCtrl | kShift, Key::ArrowUp}},
        {"ctrl+shift+ArrowLeft", {kCtrl | kShift, Key::ArrowLeft}},
        {"`", {0, Key::Backquote}},
        {"ctrl+\\", {kCtrl, Key::Backslash}},
        {"ctrl+[", {kCtrl, Key::BracketLeft}},
        {"ctrl+,", {kCtrl, Key::Comma}},
        {"ctrl+=", {kCtrl, Key::Equal}},
        {"ctrl+-", {kCtrl, Key::Minus}},
        {"ctrl+.", {kCtrl, Key::Period}},
        {"ctrl+'", {kCtrl, Key::Quote}},
        {"ctrl+;", {kCtrl, Key::Semicolon}},
        {"ctrl+/", {kCtrl, Key::Slash}},
        {"esc", {0, Key::Escape}},
        {"PauseBreak", {0, Key::Pause}},
        {"alt+NumpadPlus", {kAlt, Key::NumpadAdd}},
        {"alt+numenter", {kAlt, Key::NumpadEnter}},
        {"AudioVolumeMute", {0, Key::AudioVolumeMute}},
        {"MediaTrackPrev", {0, Key::MediaTrackPrevious}},
        {"MediaTrackPrevious", {0, Key::MediaTrackPrevious}},
        {"PageDown", {0, Key::PageDown}},
    };
    for (const auto& [text, expected] : cases) {
        Hotkey got;
        ASSERT_NO_THROW(got = parse_shortcut(text)) << text;
        EXPECT_EQ(got, expected) << text;
    }
}

TEST(ShortcutParserTest, RejectedTextsWithTheirMessages) {
    // A text without a plus sign goes straight to key lookup, so "ctrl" alone is an unknown key
    // and " a" keeps its space. With plus signs the tokens are trimmed, which makes "ctrl+ +a"
    // fail on an empty token. A modifier in last place or a second main key is a format error.
    const std::pair<const char*, const char*> cases[] = {
        {"ctrl+", "Unexpected empty token while parsing hotkey: \"ctrl+\""},
        {"+", "Unexpected empty token while parsing hotkey: \"+\""},
        {"ctrl++a", "Unexpected empty token while parsing hotkey: \"ctrl++a\""},
        {"ctrl+ +a", "Unexpected empty token while parsing hotkey: \"ctrl+ +a\""},
        {"a+ctrl",
         "Unexpected hotkey string format: \"a+ctrl\", a hotkey should have the modifiers first and only contain one "
         "main key"},
        {"ctrl+shift",
         "Unexpected hotkey string format: \"ctrl+shift\", a hotkey should have the modifiers first and only contain "
         "one main key"},
        {"ctrl+shift+m+up",
         "Unexpected hotkey string format: \"ctrl+shift+m+up\", a hotkey should have the modifiers first and only "
         "contain one main key"},
        {"ctrl", "Couldn't recognize \"ctrl\" as a valid key code for hotkey"},
        {"", "Couldn't recognize \"\" as a valid key code for hotkey"},
        {" a", "Couldn't recognize \" a\" as a valid key code for hotkey"},  // a lone token is not trimmed
        {"   ", "Couldn't recognize \"   \" as a valid key code for hotkey"},
        {"ctrl+foo", "Couldn't recognize \"foo\" as a valid key code for hotkey"},
        {"ctrl+F25", "Couldn't recognize \"F25\" as a valid key code for hotkey"},
        {"ctrl+Num10", "Couldn't recognize \"Num10\" as a valid key code for hotkey"},
        {"hyper+a", "Couldn't recognize \"hyper\" as a valid key code for hotkey"},
    };
    for (const auto& [text, message] : cases) {
        try {
            parse_shortcut(text);
            // Not a fatal failure, so the loop still goes through the remaining texts.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const ShortcutParseError& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(ShortcutParserTest, EveryKeyHasANameThatParsesBack) {
    // Walks the enum by number, which relies on values without gaps from zero and on
    // MediaTrackPrevious being the last. A key added after it would not be covered until this
    // bound moves.
    for (int k = 0; k <= static_cast<int>(Key::MediaTrackPrevious); ++k) {
        auto key = static_cast<Key>(k);
        auto name = platform::key_name(key);
        auto parsed = parse_key_token(name);
        // Must be an ASSERT, since the next line dereferences the optional.
        ASSERT_TRUE(parsed.has_value()) << name;
        EXPECT_EQ(*parsed, key) << name;
    }
}

}  // namespace
}  // namespace quorvel::shortcuts
