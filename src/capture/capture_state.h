#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "capture/encoder.h"
#include "platform/screen_capture.h"

namespace quorvel::capture {

// The monitor images of a running region selection, keyed by monitor index.
// Images are shared and never changed once stored, so a cut-out can be made
// from one after the lock is released. `generation` changes whenever the
// store is replaced or emptied: a cut-out finished after that belongs to a
// selection that is over.
struct CapturedImages {
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<const platform::RgbaImage>> images;
    std::uint64_t generation = 0;
};

// Managed state of region selection: the stored images and whether a
// selection runs.
struct CaptureState {
    std::shared_ptr<CapturedImages> captured_images = std::make_shared<CapturedImages>();
    std::shared_ptr<std::atomic<bool>> capture_active = std::make_shared<std::atomic<bool>>(false);
    // Two starts at once would interleave their layers; they run one after the other.
    std::mutex start_mutex;
};

// The platform services of screen capture. register_module installs the X11
// facility unless a test registered its own first.
struct CapturePlatform {
    std::shared_ptr<platform::ScreenCapture> facility;
    EncoderOptions encoder;
    // The pause between creating a selection layer and showing it, and before
    // the final focus.
    std::chrono::milliseconds layer_delay{100};
};

}  // namespace quorvel::capture
