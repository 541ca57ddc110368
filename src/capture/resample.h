#pragma once
#include <cstdint>

#include "platform/screen_capture.h"

namespace quorvel::capture {

using platform::RgbaImage;

struct ImageSize {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool operator==(const ImageSize&) const = default;
};

// The size of the candidate for a target longer side: the image's own size
// when its longer side is at most `target`; otherwise both sides scaled by
// target / longer side (single precision), rounded half away from zero and
// kept at 1 or more, so the longer side becomes `target`.
ImageSize candidate_size(std::uint32_t width, std::uint32_t height, std::uint32_t target);

// Lanczos (a = 3) resampling of every channel on its own, alpha included and
// not premultiplied: the vertical pass first, then the horizontal one, the
// support widened by the reduction ratio when shrinking, weights normalised
// to a sum of 1, results rounded and clamped to 0-255. Works one output row
// at a time, so it needs no more memory than the result and one row.
RgbaImage resample_lanczos3(const RgbaImage& source, ImageSize size);

}  // namespace quorvel::capture
