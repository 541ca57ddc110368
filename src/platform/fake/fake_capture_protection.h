/*
 * Forces the answer of capture_protection_supported() for the length of a scope; the destructor
 * clears the override instead of restoring an earlier one, so scopes must not be nested.
 */
#pragma once
#include "platform/capture_protection.h"

namespace quorvel::platform::fake {

// While alive, the platform answers `supported` to capture_protection_supported().
class ScopedCaptureProtection {
public:
    explicit ScopedCaptureProtection(bool supported) { detail::set_capture_protection_override(supported); }
    ~ScopedCaptureProtection() { detail::set_capture_protection_override(std::nullopt); }
    ScopedCaptureProtection(const ScopedCaptureProtection&) = delete;
    ScopedCaptureProtection& operator=(const ScopedCaptureProtection&) = delete;
};

}  // namespace quorvel::platform::fake
