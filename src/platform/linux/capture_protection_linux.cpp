namespace quorvel::platform {

// X11 (and XWayland) offer no way to exclude a window from what other clients
// capture: any client may read the root window's pixels.
bool native_capture_protection_supported() { return false; }

}  // namespace quorvel::platform
