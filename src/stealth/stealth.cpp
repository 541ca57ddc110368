/*
 * Switches screen-capture protection on or off for the application's windows and keeps the wanted
 * setting in StealthState. The first value comes from an environment variable; commands then read
 * it, change it or apply it again. Platform support is stored at registration, and without it no
 * window is touched. apply_stealth_mode returns error text, or nullopt for success, and the
 * commands turn that text into a CommandError. The enabled flag is guarded by enabled_mutex, which
 * is released before any window call.
 */
#include "stealth/stealth.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <fmt/format.h>

#include "app/app_context.h"
#include "app_log/app_log.h"
#include "bridge/command_error.h"
#include "platform/capture_protection.h"

namespace quorvel::stealth {

namespace {

constexpr const char* kLogTarget = "quorvel_lib::stealth";

// Decodes UTF-8 into code points; false when the bytes are not valid UTF-8.
bool decode_utf8(std::string_view s, std::u32string& out) {
    // On a false return, out may still hold the characters decoded so far, so the caller must
    // discard it.
    out.clear();
    std::size_t i = 0;
    while (i < s.size()) {
        auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        int extra = 0;
        // The lead byte fixes the length. C0 and C1 could only begin overlong forms and F5 upward
        // would pass U+10FFFF, so they end in the last branch, as does a stray continuation byte.
        if (b0 < 0x80) {
            cp = b0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            extra = 1;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            extra = 2;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            extra = 3;
        } else {
            return false;
        }
        // The last byte needed sits at i + extra, which must be inside the string: with size 3, i
        // = 1 and extra = 2, index 3 is past the end.
        if (extra > 0 && i + static_cast<std::size_t>(extra) >= s.size()) return false;
        for (int k = 1; k <= extra; ++k) {
            auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) return false;
            // Each continuation byte adds six bits: for C3 A9, cp starts as 0x03 and becomes (0x03
            // << 6) | 0x29 = 0xE9.
            cp = (cp << 6) | (b & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF.
        if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        out.push_back(cp);
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// Some of these, such as U+00A0 and U+3000, take several bytes in UTF-8, so the test needs decoded
// code points.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

StealthState* find_state(AppContext& ctx) {
    return ctx.state.has<StealthState>() ? &ctx.state.get<StealthState>() : nullptr;
}

// A registered value wins over asking the platform, so what was passed to register_state also
// decides here.
bool supported_in(AppContext& ctx) {
    if (auto* s = find_state(ctx)) return s->protection_supported;
    return platform::capture_protection_supported();
}

// Throws when no StealthState is registered, whereas read_stealth_enabled answers false in that
// case.
StealthState& state_of(AppContext& ctx) {
    auto* s = find_state(ctx);
    if (s == nullptr) throw CommandError("Stealth state lock poisoned");
    return *s;
}

}  // namespace

// Returns the enabled flag, then whether the environment decided it. An unset value or invalid
// UTF-8 means on, with no override. Any other value is an override, and only the four off words
// turn stealth off: " Off " gives {false, true}, "maybe" gives {true, true}.
InitialStealth stealth_from_env_value(const char* value) {
    if (value == nullptr) return {true, false};
    std::u32string cps;
    if (!decode_utf8(value, cps)) return {true, false};
    std::size_t begin = 0;
    std::size_t end = cps.size();
    while (begin < end && is_white_space(cps[begin])) ++begin;
    while (end > begin && is_white_space(cps[end - 1])) --end;
    std::string lowered;
    for (std::size_t i = begin; i < end; ++i) {
        char32_t c = cps[i];
        // Folding only A to Z by hand keeps the comparison independent of the locale.
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        // Anything outside ASCII cannot equal one of the off words.
        lowered.push_back(c < 0x80 ? static_cast<char>(c) : '\x01');
    }
    bool off = lowered == "0" || lowered == "no" || lowered == "off" || lowered == "false";
    return {!off, true};
}

InitialStealth initial_stealth_enabled() { return stealth_from_env_value(std::getenv(kStealthEnvVar)); }

std::string unsupported_protection_error() {
    return "Failed to set content protection: capture protection is not supported on this platform";
}

// A failing window does not stop the loop: the rest are still tried, each failure is logged, and
// the first one's text is returned.
std::optional<std::string> apply_stealth_mode(WindowHost& windows, bool enabled, bool protection_supported) {
    app_log::overlay_log(fmt::format("apply_stealth_mode: stealth_enabled={}", enabled));
    if (!protection_supported) {
        // Nothing is protected here, so turning protection off needs no window call.
        if (enabled) {
            auto text = unsupported_protection_error();
            app_log::overlay_log(text);
            return text;
        }
        app_log::overlay_log("apply_stealth_mode: complete");
        return std::nullopt;
    }
    std::optional<std::string> first;
    std::vector<std::string> labels;
    try {
        // If listing fails, the function returns before any window has been changed.
        labels = windows.labels();
    } catch (const std::exception& e) {
        std::string text = fmt::format("Failed to set content protection: {}", e.what());
        app_log::overlay_log(text);
        return text;
    }
    for (const auto& label : labels) {
        try {
            windows.set_content_protected(label, enabled);
        } catch (const std::exception& e) {
            std::string text = fmt::format("Failed to set content protection on {}: {}", label, e.what());
            app_log::overlay_log(text);
            if (!first) first = text;
        }
    }
    if (!first) app_log::overlay_log("apply_stealth_mode: complete");
    return first;
}

std::optional<std::string> apply_stealth_mode(AppContext& ctx, bool enabled) {
    return apply_stealth_mode(ctx.windows, enabled, supported_in(ctx));
}

// At start-up, missing support is logged and counts as success; calling apply_stealth_mode
// directly with enabled=true would return an error instead.
std::optional<std::string> apply_initial_stealth(AppContext& ctx, bool enabled) {
    if (!supported_in(ctx)) {
        log_target(kLogTarget, app_log::Level::info,
                   fmt::format("Capture protection is not available on this platform (requested stealth={}); "
                               "windows stay visible to screen capture and screen sharing",
                               enabled));
        return std::nullopt;
    }
    return apply_stealth_mode(ctx, enabled);
}

// Gives the effective state, not just the wish: stealth is on by default, so the support check
// keeps this false where protection is unavailable.
bool read_stealth_enabled(AppContext& ctx) {
    auto* s = find_state(ctx);
    if (s == nullptr) return false;
    std::lock_guard lock(s->enabled_mutex);
    return s->enabled && s->protection_supported;
}

// Takes both values from the caller; the overload below reads them from the environment and the
// platform.
void register_state(AppContext& ctx, InitialStealth initial, bool protection_supported) {
    ctx.state.manage<StealthState>(initial.enabled, initial.env_override, protection_supported);
}

void register_state(AppContext& ctx) {
    register_state(ctx, initial_stealth_enabled(), platform::capture_protection_supported());
}

void register_commands(AppContext& ctx) {
    AppContext* app = &ctx;

    ctx.commands.add("get_stealth_mode", CommandMode::Sync, [app](const Invocation&) -> Json {
        auto& s = state_of(*app);
        std::lock_guard lock(s.enabled_mutex);
        return s.enabled;
    });

    ctx.commands.add("set_stealth_mode", CommandMode::Sync, [app](const Invocation& inv) -> Json {
        bool enabled = inv.args.required<bool>("enabled");
        auto& s = state_of(*app);
        if (enabled && !s.protection_supported) {
            // Never report protection that the platform cannot give.
            app_log::overlay_log("set_stealth_mode command: enabled=true");
            throw CommandError(unsupported_protection_error());
        }
        {
            // The inner scope ends the lock before the windows are changed, so readers of the flag
            // need not wait for them. The new value is stored first and stays stored if a window
            // call then fails.
            std::lock_guard lock(s.enabled_mutex);
            s.enabled = enabled;
        }
        app_log::overlay_log(fmt::format("set_stealth_mode command: enabled={}", enabled));
        if (auto error = apply_stealth_mode(app->windows, enabled, s.protection_supported)) throw CommandError(*error);
        return nullptr;
    });

    ctx.commands.add("is_stealth_env_override", CommandMode::Sync, [app](const Invocation&) -> Json {
        auto& s = state_of(*app);
        std::lock_guard lock(s.env_override_mutex);
        return s.env_override;
    });

    // Applies the stored setting again without changing it. Labels are listed afresh on each call,
    // so windows created since the last change are covered too.
    ctx.commands.add("apply_macos_stealth_hardening", CommandMode::Sync, [app](const Invocation&) -> Json {
        auto& s = state_of(*app);
        bool enabled;
        {
            std::lock_guard lock(s.enabled_mutex);
            enabled = s.enabled;
        }
        if (auto error = apply_stealth_mode(app->windows, enabled, s.protection_supported)) throw CommandError(*error);
        return nullptr;
    });
}

}  // namespace quorvel::stealth
