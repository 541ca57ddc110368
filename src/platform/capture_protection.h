#pragma once
#include <optional>

namespace quorvel::platform {

// Whether this platform can keep a window's contents out of screen captures
// and screen sharing. X11 has no such facility, so Linux answers false.
bool capture_protection_supported();

namespace detail {
// Replaces the platform's answer while set (fakes and tests only).
void set_capture_protection_override(std::optional<bool> supported);
}  // namespace detail

}  // namespace quorvel::platform
