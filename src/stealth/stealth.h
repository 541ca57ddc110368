#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace quorvel {
struct AppContext;
class WindowHost;
}  // namespace quorvel

namespace quorvel::stealth {

inline constexpr const char* kStealthEnvVar = "QUORVEL_STEALTH";

// The stealth flag and whether the environment set it. Each field has its own
// lock; no operation holds both. `protection_supported` is fixed at creation:
// on a platform that cannot keep windows out of captures `enabled` is never
// true.
struct StealthState {
    StealthState(bool enabled_value, bool env_override_value, bool supported)
        : enabled(enabled_value && supported), env_override(env_override_value), protection_supported(supported) {}

    std::mutex enabled_mutex;
    bool enabled;
    std::mutex env_override_mutex;
    bool env_override;
    const bool protection_supported;
};

struct InitialStealth {
    bool enabled = true;
    bool env_override = false;
};

// The start value from QUORVEL_STEALTH (read from the process environment).
InitialStealth initial_stealth_enabled();
// The same rule for one raw value; null means the variable is unset.
InitialStealth stealth_from_env_value(const char* value);

// Sets every window's capture protection to `enabled`. Returns the first
// failure's text after trying all windows, or nothing on success.
std::optional<std::string> apply_stealth_mode(WindowHost& windows, bool enabled, bool protection_supported);
// Uses the platform support recorded in StealthState (or the platform's answer).
std::optional<std::string> apply_stealth_mode(AppContext& ctx, bool enabled);

// The start-up application of the initial flag. Where the platform cannot
// protect windows it writes one log line and touches no window.
std::optional<std::string> apply_initial_stealth(AppContext& ctx, bool enabled);

// The stored flag; false when the state is unusable.
bool read_stealth_enabled(AppContext& ctx);

// The error text when protection is asked for on a platform without it.
std::string unsupported_protection_error();

// Registers StealthState from initial_stealth_enabled() and the platform's support.
void register_state(AppContext& ctx);
// Registers StealthState with given values (start-up that already read the environment, tests).
void register_state(AppContext& ctx, InitialStealth initial, bool protection_supported);

// get_stealth_mode, set_stealth_mode, is_stealth_env_override, apply_macos_stealth_hardening.
void register_commands(AppContext& ctx);

}  // namespace quorvel::stealth
