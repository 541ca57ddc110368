/*
 * Keeps a set of registered hotkeys in memory and passes simulated presses and releases to the one
 * handler last set. Registration and delivery consult the same set under one mutex, so a press of
 * an unregistered hotkey is dropped silently. Refusals are thrown as HotkeyError.
 */
#pragma once
#include <mutex>
#include <set>
#include <string>

#include "platform/global_hotkeys.h"

namespace quorvel::platform::fake {

// In-memory global hotkeys: registration bookkeeping as the real facility
// does it, hotkeys "held by another program", and presses driven by tests.
class FakeGlobalHotkeys : public GlobalHotkeys {
public:
    bool available() const override { return true; }

    void register_hotkey(const Hotkey& hotkey) override {
        std::lock_guard lock(mutex_);
        if (taken_by_others.count(hotkey) != 0)
            throw HotkeyError("Failed to register hotkey: " + hotkey_text(hotkey) + " is already taken by another program");
        if (!registered_.insert(hotkey).second)
            throw HotkeyError("Failed to register hotkey: " + hotkey_text(hotkey) + " is already registered");
        // Reached only on success, and unregistering never lowers it: register, unregister,
        // register again gives 2 with one hotkey in the set.
        ++register_calls_;
    }
    void unregister_hotkey(const Hotkey& hotkey) override {
        std::lock_guard lock(mutex_);
        // Thrown before the erase, so the hotkey stays registered and still delivers presses.
        if (fail_unregister) throw HotkeyError("Failed to unregister hotkey: " + hotkey_text(hotkey) + " (fake failure)");
        if (registered_.erase(hotkey) == 0)
            throw HotkeyError("Failed to unregister hotkey: " + hotkey_text(hotkey) + " is not registered");
    }
    void set_handler(Handler handler) override {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    // Delivers a press or release as the platform would (only for registered hotkeys).
    void press(const Hotkey& hotkey) { deliver(hotkey, HotkeyState::Pressed); }
    void release(const Hotkey& hotkey) { deliver(hotkey, HotkeyState::Released); }

    std::set<Hotkey> registered() const {
        std::lock_guard lock(mutex_);
        return registered_;
    }
    int register_calls() const {
        std::lock_guard lock(mutex_);
        return register_calls_;
    }

    // These two fields are written without the mutex, so set them before other threads use the
    // object.
    std::set<Hotkey> taken_by_others;
    bool fail_unregister = false;

private:
    void deliver(const Hotkey& hotkey, HotkeyState state) {
        Handler handler;
        {
            std::lock_guard lock(mutex_);
            if (registered_.count(hotkey) == 0) return;
            // Copied so the handler runs after the mutex is released; it can then register or
            // unregister hotkeys, which lock this same non-recursive mutex.
            handler = handler_;
        }
        if (handler) handler(hotkey, state);
    }

    mutable std::mutex mutex_;
    std::set<Hotkey> registered_;
    int register_calls_ = 0;
    Handler handler_;
};

}  // namespace quorvel::platform::fake
