#include "platform/capture_protection.h"

#include <atomic>

namespace quorvel::platform {

bool native_capture_protection_supported();  // per platform, in linux/

namespace {
// -1: no override; 0/1: the forced answer.
std::atomic<int> g_override{-1};
}  // namespace

bool capture_protection_supported() {
    int forced = g_override.load();
    if (forced >= 0) return forced == 1;
    return native_capture_protection_supported();
}

namespace detail {
void set_capture_protection_override(std::optional<bool> supported) {
    g_override.store(supported ? (*supported ? 1 : 0) : -1);
}
}  // namespace detail

}  // namespace quorvel::platform
