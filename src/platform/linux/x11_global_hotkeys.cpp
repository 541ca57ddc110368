/*
 * Turns hotkeys into key grabs on the X root window and reports their presses and releases to a
 * handler. Registering finds the keycodes that produce a key, grabs them under each mix of lock
 * modifiers and then records keycode and modifiers in a map. A background thread reads X events,
 * looks them up in that map and calls the handler. Callers and the thread share one connection, so
 * a pipe wakes the thread after a registration or removal. One mutex orders the callers and
 * another guards what the thread reads; where both are held, registry_mutex_ is taken first.
 */
#include "platform/linux/x11_global_hotkeys.h"

#include <X11/XF86keysym.h>
#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <spdlog/spdlog.h>

namespace quorvel::platform {

namespace {

// The modifiers that tell hotkeys apart, 1 + 4 + 8 + 64 = 77 as a mask. Lock and mouse button bits
// fall outside it: Ctrl+Shift pressed while Num Lock sits on Mod2 arrives as 4 + 1 + 16 = 21, and
// 21 & 77 gives 5, the value under which the hotkey was stored.
constexpr std::uint16_t kRelevantMods =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
// The X error code for a key combination that another client has already grabbed.
constexpr std::uint8_t kBadAccess = 10;

// The range tests rely on the order of the enumerators: digits, numpad digits, function keys, then
// the arrows. Within a range the offset carries over, so Digit0 + 7 gives XK_7. MediaPlay and
// MediaPlayPause share one keysym, so with equal modifiers the second of them to be registered is
// refused. A key without a mapping gives an empty list, which register_hotkey turns into an error.
std::vector<xcb_keysym_t> keysyms_for(Key key) {
    int k = static_cast<int>(key);
    if (key >= Key::A && k <= static_cast<int>(Key::A) + 25) return {static_cast<xcb_keysym_t>(XK_a + k)};
    if (key >= Key::Digit0 && key < Key::Numpad0)
        return {static_cast<xcb_keysym_t>(XK_0 + (k - static_cast<int>(Key::Digit0)))};
    if (key >= Key::Numpad0 && key < Key::F1)
        return {static_cast<xcb_keysym_t>(XK_KP_0 + (k - static_cast<int>(Key::Numpad0)))};
    if (key >= Key::F1 && key < Key::ArrowUp) return {static_cast<xcb_keysym_t>(XK_F1 + (k - static_cast<int>(Key::F1)))};
    switch (key) {
        case Key::ArrowUp: return {XK_Up};
        case Key::ArrowDown: return {XK_Down};
        case Key::ArrowLeft: return {XK_Left};
        case Key::ArrowRight: return {XK_Right};
        case Key::Backquote: return {XK_grave};
        case Key::Backslash: return {XK_backslash};
        case Key::BracketLeft: return {XK_bracketleft};
        case Key::BracketRight: return {XK_bracketright};
        case Key::Comma: return {XK_comma};
        case Key::Equal: return {XK_equal};
        case Key::Minus: return {XK_minus};
        case Key::Period: return {XK_period};
        case Key::Quote: return {XK_apostrophe};
        case Key::Semicolon: return {XK_semicolon};
        case Key::Slash: return {XK_slash};
        case Key::Tab: return {XK_Tab};
        case Key::Enter: return {XK_Return};
        case Key::Space: return {XK_space};
        case Key::Backspace: return {XK_BackSpace};
        case Key::Delete: return {XK_Delete};
        case Key::Insert: return {XK_Insert};
        case Key::Home: return {XK_Home};
        case Key::End: return {XK_End};
        case Key::PageUp: return {XK_Prior};
        case Key::PageDown: return {XK_Next};
        case Key::Escape: return {XK_Escape};
        case Key::CapsLock: return {XK_Caps_Lock};
        case Key::NumLock: return {XK_Num_Lock};
        case Key::ScrollLock: return {XK_Scroll_Lock};
        case Key::PrintScreen: return {XK_Print};
        case Key::Pause: return {XK_Pause};
        case Key::NumpadAdd: return {XK_KP_Add};
        case Key::NumpadSubtract: return {XK_KP_Subtract};
        case Key::NumpadMultiply: return {XK_KP_Multiply};
        case Key::NumpadDivide: return {XK_KP_Divide};
        case Key::NumpadDecimal: return {XK_KP_Decimal};
        case Key::NumpadEnter: return {XK_KP_Enter};
        case Key::NumpadEqual: return {XK_KP_Equal};
        case Key::AudioVolumeUp: return {XF86XK_AudioRaiseVolume};
        case Key::AudioVolumeDown: return {XF86XK_AudioLowerVolume};
        case Key::AudioVolumeMute: return {XF86XK_AudioMute};
        case Key::MediaPlay: return {XF86XK_AudioPlay};
        case Key::MediaPause: return {XF86XK_AudioPause};
        case Key::MediaPlayPause: return {XF86XK_AudioPlay};
        case Key::MediaStop: return {XF86XK_AudioStop};
        case Key::MediaTrackNext: return {XF86XK_AudioNext};
        case Key::MediaTrackPrevious: return {XF86XK_AudioPrev};
        default: return {};
    }
}

// Alt is taken to be Mod1 and Super to be Mod4. Each bit set here must also be in kRelevantMods,
// because handle_event masks the event state with it before the lookup.
std::uint16_t x_modifiers(std::uint8_t mods) {
    std::uint16_t out = 0;
    if (mods & kModShift) out |= XCB_MOD_MASK_SHIFT;
    if (mods & kModControl) out |= XCB_MOD_MASK_CONTROL;
    if (mods & kModAlt) out |= XCB_MOD_MASK_1;
    if (mods & kModSuper) out |= XCB_MOD_MASK_4;
    return out;
}

// Owns the display connection, both ends of the pipe and the event thread, and gives them all up
// in its destructor.
class X11GlobalHotkeys : public GlobalHotkeys {
public:
    X11GlobalHotkeys(Display* display, int wake_read, int wake_write)
        : display_(display), conn_(XGetXCBConnection(display)), wake_read_(wake_read), wake_write_(wake_write) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
        // Started in the body, not in the initialiser list: the mutexes and maps are declared
        // after thread_ and must exist before the loop touches them.
        thread_ = std::thread([this] { event_loop(); });
    }

    // The order matters. The thread is stopped and joined first, since it uses the connection and
    // the pipe; then the grabs are released and flushed, and only then are the display and the
    // pipe closed.
    ~X11GlobalHotkeys() override {
        stop_.store(true);
        wake();
        if (thread_.joinable()) thread_.join();
        {
            std::lock_guard lock(registry_mutex_);
            for (const auto& [hotkey, grab] : grabs_) ungrab(grab);
            xcb_flush(conn_);
        }
        XCloseDisplay(display_);
        ::close(wake_read_);
        ::close(wake_write_);
    }

    bool available() const override { return true; }

    // Either the whole set of grabs is obtained and recorded, or the maps stay as they were and
    // HotkeyError is thrown. registry_mutex_ is held throughout, including the waits for the
    // server, while codes_mutex_ is held only around the map accesses, so the event thread is not
    // held up by a round trip.
    void register_hotkey(const Hotkey& hotkey) override {
        std::lock_guard lock(registry_mutex_);
        const std::string text = hotkey_text(hotkey);
        if (grabs_.count(hotkey) != 0) throw HotkeyError("Failed to register hotkey: " + text + " is already registered");

        Grab grab;
        grab.keycodes = keycodes_for(keysyms_for(hotkey.key));
        grab.modifiers = x_modifiers(hotkey.modifiers);
        // Kept with the grab so that ungrab later releases exactly these combinations, even if the
        // keyboard's modifier mapping has changed by then.
        grab.lock_variants = lock_variants();
        if (grab.keycodes.empty())
            throw HotkeyError("Failed to register hotkey: no key on this keyboard produces " + key_name(hotkey.key));
        {
            // Two different hotkeys can lead to the same keycode and modifiers. The X server
            // accepts a repeated grab from the same client without an error, so the clash has to
            // be found here.
            std::lock_guard codes(codes_mutex_);
            for (auto code : grab.keycodes)
                if (by_code_.count({code, grab.modifiers}) != 0)
                    throw HotkeyError("Failed to register hotkey: " + text + " is already registered");
        }

        // All requests go out before the first reply is awaited, which saves a round trip for
        // each. One keycode with four lock variants makes four grabs.
        std::vector<xcb_void_cookie_t> cookies;
        for (auto code : grab.keycodes)
            for (auto extra : grab.lock_variants)
                cookies.push_back(xcb_grab_key_checked(conn_, 0, root_, grab.modifiers | extra, code,
                                                       XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        int failure = 0;
        for (auto cookie : cookies) {
            if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
                // Keeps the first error, but lets an access error replace it, because that one has
                // a clearer explanation for the user.
                if (failure == 0 || err->error_code == kBadAccess) failure = err->error_code;
                std::free(err);
            }
        }
        if (failure != 0) {
            ungrab(grab);  // releases only our own grabs of the variants that succeeded
            xcb_flush(conn_);
            // Waiting for the replies may have moved key events into the queue, where poll on the
            // socket cannot see them.
            wake();
            if (failure == kBadAccess)
                throw HotkeyError("Failed to register hotkey: " + text + " is already taken by another program");
            throw HotkeyError("Failed to register hotkey: " + text + " (X error " + std::to_string(failure) + ")");
        }
        {
            // Recorded only once every grab has succeeded, so the event thread cannot report a
            // hotkey whose registration fails.
            std::lock_guard codes(codes_mutex_);
            for (auto code : grab.keycodes) by_code_[{code, grab.modifiers}] = hotkey;
        }
        grabs_[hotkey] = std::move(grab);
        wake();  // events read while checking the replies wait in the queue
    }

    // The hotkey leaves both maps before the server is asked to release it. If the server then
    // reports an error, the exception is thrown but the hotkey stays removed.
    void unregister_hotkey(const Hotkey& hotkey) override {
        std::lock_guard lock(registry_mutex_);
        auto it = grabs_.find(hotkey);
        if (it == grabs_.end())
            throw HotkeyError("Failed to unregister hotkey: " + hotkey_text(hotkey) + " is not registered");
        // Moved out before the erase, which destroys the map entry; the keycodes and variants are
        // still needed below.
        Grab grab = std::move(it->second);
        grabs_.erase(it);
        {
            std::lock_guard codes(codes_mutex_);
            for (auto code : grab.keycodes) by_code_.erase({code, grab.modifiers});
        }
        int failure = ungrab(grab, true);
        wake();
        if (failure != 0)
            throw HotkeyError("Failed to unregister hotkey: " + hotkey_text(hotkey) + " (X error " +
                              std::to_string(failure) + ")");
    }

    // Takes effect from the next event. A call that has already copied the old handler may still
    // be running on the event thread when this returns.
    void set_handler(Handler handler) override {
        std::lock_guard lock(codes_mutex_);
        handler_ = std::move(handler);
    }

private:
    // What one hotkey holds on the server: each keycode combined with each lock variant, on top of
    // the same modifiers.
    struct Grab {
        std::vector<xcb_keycode_t> keycodes;
        std::uint16_t modifiers = 0;
        std::vector<std::uint16_t> lock_variants;
    };

    // Every keycode whose keysyms include one of `wanted`.
    std::vector<xcb_keycode_t> keycodes_for(const std::vector<xcb_keysym_t>& wanted) {
        std::vector<xcb_keycode_t> out;
        const xcb_setup_t* setup = xcb_get_setup(conn_);
        const int first = setup->min_keycode;
        // Both ends are inclusive: keycodes 8 to 255 give 255 - 8 + 1 = 248.
        const int count = setup->max_keycode - setup->min_keycode + 1;
        auto cookie = xcb_get_keyboard_mapping(conn_, static_cast<xcb_keycode_t>(first), static_cast<std::uint8_t>(count));
        xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(conn_, cookie, nullptr);
        // A failed request looks like a keyboard without the key, so register_hotkey reports that
        // no key produces it.
        if (reply == nullptr) return out;
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(reply);
        const int per = reply->keysyms_per_keycode;
        // The keysyms lie in one flat table with `per` columns for each keycode. All columns are
        // searched because a keysym may sit on a shifted level, as numpad digits usually do. The
        // break lists a keycode once even if several columns match; a duplicate would be grabbed
        // twice.
        for (int i = 0; i < count; ++i) {
            for (int j = 0; j < per; ++j) {
                bool match = false;
                for (auto w : wanted) match = match || syms[i * per + j] == w;
                if (match) {
                    out.push_back(static_cast<xcb_keycode_t>(first + i));
                    break;
                }
            }
        }
        std::free(reply);
        return out;
    }

    // Caps Lock, Num Lock and Scroll Lock must not stop a shortcut from
    // firing, so each grab is repeated for every combination of their masks.
    std::vector<std::uint16_t> lock_variants() {
        // Caps Lock has a fixed modifier bit. The bits of Num Lock and Scroll Lock depend on the
        // keyboard set-up and are looked up below; the set drops duplicates when both share one.
        std::set<std::uint16_t> masks{XCB_MOD_MASK_LOCK};
        auto num = keycodes_for({XK_Num_Lock});
        auto scroll = keycodes_for({XK_Scroll_Lock});
        auto cookie = xcb_get_modifier_mapping(conn_);
        if (auto* reply = xcb_get_modifier_mapping_reply(conn_, cookie, nullptr)) {
            const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
            const int per = reply->keycodes_per_modifier;
            for (int mod = 0; mod < 8; ++mod) {
                for (int j = 0; j < per; ++j) {
                    xcb_keycode_t code = codes[mod * per + j];
                    // Zero marks an unused slot in the modifier table.
                    if (code == 0) continue;
                    bool is_lock = false;
                    for (auto c : num) is_lock = is_lock || c == code;
                    for (auto c : scroll) is_lock = is_lock || c == code;
                    auto mask = static_cast<std::uint16_t>(1u << mod);
                    // A lock key that shares a bit with Shift, Control, Alt or Super is left out.
                    // Otherwise the grab would also fire with that modifier held, which makes it a
                    // different shortcut.
                    if (is_lock && (mask & kRelevantMods) == 0) masks.insert(mask);
                }
            }
            std::free(reply);
        }
        std::vector<std::uint16_t> bits(masks.begin(), masks.end());
        std::vector<std::uint16_t> variants;
        // Counts through all subsets of the bits, the empty one included. With Caps Lock on 2 and
        // Num Lock on 16 the variants are 0, 2, 16 and 18; a third lock bit doubles that to eight.
        for (unsigned subset = 0; subset < (1u << bits.size()); ++subset) {
            std::uint16_t m = 0;
            for (std::size_t b = 0; b < bits.size(); ++b)
                if (subset & (1u << b)) m |= bits[b];
            variants.push_back(m);
        }
        return variants;
    }

    // Returns the first X error when `checked`, otherwise 0.
    int ungrab(const Grab& grab, bool checked = false) {
        std::vector<xcb_void_cookie_t> cookies;
        for (auto code : grab.keycodes)
            for (auto extra : grab.lock_variants) {
                auto mods = static_cast<std::uint16_t>(grab.modifiers | extra);
                // Unchecked requests are only buffered, so callers that pass false must flush
                // afterwards. Checked ones are sent out when their result is asked for.
                cookies.push_back(checked ? xcb_ungrab_key_checked(conn_, code, root_, mods)
                                          : xcb_ungrab_key(conn_, code, root_, mods));
            }
        int failure = 0;
        if (checked) {
            for (auto cookie : cookies)
                if (xcb_generic_error_t* err = xcb_request_check(conn_, cookie)) {
                    if (failure == 0) failure = err->error_code;
                    std::free(err);
                }
        }
        return failure;
    }

    // The pipe does not block: when it is full the write fails, but the bytes already in it wake
    // the thread just as well.
    void wake() {
        char b = 1;
        [[maybe_unused]] auto n = ::write(wake_write_, &b, 1);
    }

    void event_loop() {
        const int xfd = xcb_get_file_descriptor(conn_);
        while (!stop_.load()) {
            // The queue is emptied before sleeping, because events that another thread's reply
            // wait has already read no longer make the socket readable.
            while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
                handle_event(ev);
                std::free(ev);
            }
            if (xcb_connection_has_error(conn_)) {
                spdlog::error("Global shortcuts stopped: the X11 connection was lost");
                std::fprintf(stderr, "Global shortcuts stopped: the X11 connection was lost\n");
                return;
            }
            // Waits for the X socket or the pipe. The 200 ms limit has the loop look at stop_ and
            // the queue again even without a wake-up.
            pollfd fds[2] = {{xfd, POLLIN, 0}, {wake_read_, POLLIN, 0}};
            ::poll(fds, 2, 200);
            if (fds[1].revents & POLLIN) {
                char buf[64];
                // Reads until the non-blocking pipe is empty, so several wake-ups cost one turn of
                // the loop.
                while (::read(wake_read_, buf, sizeof buf) > 0) {
                }
            }
        }
    }

    void handle_event(xcb_generic_event_t* ev) {
        // The top bit marks events sent by another client; the remaining bits are the event type.
        const std::uint8_t type = ev->response_type & 0x7f;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return;
        // Presses and releases have the same layout in xcb, so one cast serves both.
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        Hotkey hotkey;
        Handler handler;
        if (type == XCB_KEY_PRESS) {
            std::lock_guard lock(codes_mutex_);
            auto it = by_code_.find({key->detail, static_cast<std::uint16_t>(key->state & kRelevantMods)});
            if (it == by_code_.end()) return;
            // A key held down repeats its press; one hold is one press.
            if (held_.count(key->detail) != 0) return;
            // Remembers which hotkey this key started. The release is matched through held_ alone,
            // so it names the same hotkey even if by_code_ has changed since.
            held_[key->detail] = it->second;
            hotkey = it->second;
            handler = handler_;
        } else {
            // The release belongs to the key that was pressed, whatever
            // modifiers are still down by then.
            std::lock_guard lock(codes_mutex_);
            auto it = held_.find(key->detail);
            if (it == held_.end()) return;
            hotkey = it->second;
            held_.erase(it);
            handler = handler_;
        }
        // Called without the lock, on the event thread, so a handler may itself call set_handler
        // without a deadlock. A slow handler delays the events behind it.
        if (handler) handler(hotkey, type == XCB_KEY_PRESS ? HotkeyState::Pressed : HotkeyState::Released);
    }

    Display* display_;
    xcb_connection_t* conn_;
    xcb_window_t root_ = 0;
    int wake_read_;
    int wake_write_;
    std::thread thread_;
    std::atomic<bool> stop_{false};

    std::mutex registry_mutex_;  // serialises register/unregister
    // Used by callers under registry_mutex_; the event thread does not touch it.
    std::map<Hotkey, Grab> grabs_;

    std::mutex codes_mutex_;  // shared with the event thread
    // Keyed by keycode and the modifiers without lock bits, so all lock variants of a grab share
    // one entry.
    std::map<std::pair<xcb_keycode_t, std::uint16_t>, Hotkey> by_code_;
    std::map<xcb_keycode_t, Hotkey> held_;
    Handler handler_;
};

}  // namespace

// On success the returned object takes over the display and both pipe ends. On failure whatever
// was opened is closed again, and `error` is filled in if it is not null.
std::unique_ptr<GlobalHotkeys> open_x11_global_hotkeys(const std::string& display_name, std::string* error) {
    Display* display = XOpenDisplay(display_name.empty() ? nullptr : display_name.c_str());
    if (display == nullptr) {
        if (error) *error = "cannot open X11 display " + (display_name.empty() ? std::string("(DISPLAY)") : display_name);
        return nullptr;
    }
    // Held keys then repeat only their press, never a release/press pair.
    Bool supported = False;
    XkbSetDetectableAutoRepeat(display, True, &supported);
    // Hands the event queue to xcb before any event is read; otherwise Xlib would keep the events
    // and xcb_poll_for_event would not see them.
    XSetEventQueueOwner(display, XCBOwnsEventQueue);
    int fds[2];
    // Non-blocking for wake and for the draining read in event_loop; close-on-exec keeps the pipe
    // out of programs started later.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        if (error) *error = "cannot create the wake-up pipe";
        return nullptr;
    }
    return std::make_unique<X11GlobalHotkeys>(display, fds[0], fds[1]);
}

// An empty DISPLAY counts as unset. When no display can be used, the reason is logged, printed and
// handed to unavailable_global_hotkeys, so the caller still receives what that returns instead of
// an exception from here.
std::unique_ptr<GlobalHotkeys> create_global_hotkeys() {
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    std::string reason;
    if (display == nullptr || *display == '\0') {
        reason = (wayland != nullptr && *wayland != '\0')
                     ? "Global shortcuts are unavailable: this Wayland session has no X11 display (DISPLAY is not set)"
                     : "Global shortcuts are unavailable: no X11 display (DISPLAY is not set)";
    } else {
        std::string error;
        if (auto hotkeys = open_x11_global_hotkeys(display, &error)) {
            if (wayland != nullptr && *wayland != '\0') {
                spdlog::info("Global shortcuts use X11 key grabs under Wayland; they fire only while an X11 window has the keyboard focus");
                std::fprintf(stderr, "Global shortcuts use X11 key grabs under Wayland; they fire only while an X11 window has the keyboard focus\n");
            }
            return hotkeys;
        }
        reason = "Global shortcuts are unavailable: " + error;
    }
    spdlog::warn("{}", reason);
    std::fprintf(stderr, "%s\n", reason.c_str());
    return unavailable_global_hotkeys(reason);
}

}  // namespace quorvel::platform
