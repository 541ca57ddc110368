#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "capture/resample.h"

namespace quorvel::capture {

// Base64 characters one screenshot may take in a request to the AI service.
inline constexpr std::size_t kScreenshotSizeLimit = 9'500'000;
inline constexpr std::array<std::uint32_t, 6> kPngLadder = {2560, 1920, 1600, 1280, 1024, 800};
inline constexpr std::array<std::uint32_t, 4> kJpegLadder = {1920, 1600, 1280, 1024};
inline constexpr std::array<int, 5> kJpegQualities = {85, 70, 55, 40, 30};
inline constexpr const char* kJpegDataUrlPrefix = "data:image/jpeg;base64,";
inline constexpr const char* kTooLargeError =
    "Screenshot is too large to send to AI even after compression. Try selecting a smaller area.";

// What one step of the ladder did; for the benchmark and tests.
struct EncodeAttempt {
    enum class Format { Png, Jpeg } format = Format::Png;
    std::uint32_t target = 0;  // ladder size
    ImageSize size;            // the candidate's size
    int quality = 0;           // JPEG only
    bool resampled = false;    // the candidate was made for this attempt
    bool skipped = false;      // same candidate and settings as an earlier attempt: not encoded again
    double resample_ms = 0;
    double encode_ms = 0;
    double base64_ms = 0;
    std::size_t encoded_bytes = 0;
    std::size_t base64_length = 0;
    bool accepted = false;
};

struct EncoderOptions {
    std::size_t limit = kScreenshotSizeLimit;
    std::function<void(const EncodeAttempt&)> on_attempt;
};

// One text or one error text.
struct EncodeResult {
    bool ok = false;
    std::string text;
};

// The first attempt of the PNG ladder, then of the JPEG ladder x qualities,
// whose base64 text has at most `limit` characters: the bare base64 of a PNG
// file, or "data:image/jpeg;base64," and the base64 of a JPEG file. Every
// candidate is made from `image` itself. Attempts whose candidate and
// settings equal an earlier rejected one are skipped: they would give the
// same text. Touches no shared state; CPU-bound.
EncodeResult encode_screenshot_for_ai(const RgbaImage& image, const EncoderOptions& options = {});

// The pieces of the ladder, for tests and the benchmark. Each returns false
// with the library's description of the failure.
bool encode_png(const RgbaImage& image, std::vector<std::uint8_t>& out, std::string& error);
bool encode_jpeg(const RgbaImage& image, int quality, std::vector<std::uint8_t>& out, std::string& error);
std::string base64_encode(std::span<const std::uint8_t> bytes);
inline std::size_t base64_length(std::size_t bytes) { return (bytes + 2) / 3 * 4; }

}  // namespace quorvel::capture
