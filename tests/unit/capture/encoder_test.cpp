/*
 * Checks how a screenshot becomes text that fits a length limit. The encoder goes through six PNG
 * sizes and then JPEG sizes and qualities until one fits, reporting each attempt to a callback.
 * Most tests run it through attempts_of, which records those reports, and decode the text again to
 * compare pixels. Others test the size rounding, the JPEG settings and the base64 step on their
 * own.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "capture/encoder.h"
#include "image_decode.h"

namespace quorvel::capture {
namespace {

using testing::base64_decode;
using testing::decode_jpeg;
using testing::decode_png;
using testing::decode_screenshot;

RgbaImage flat(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 4> rgba) {
    RgbaImage img(w, h);
    for (std::size_t i = 0; i < img.pixels.size(); i += 4)
        for (int c = 0; c < 4; ++c) img.pixels[i + c] = rgba[c];
    return img;
}

// The fixed seed gives the same pixels on every run, so file sizes and the number of attempts stay
// repeatable. Noise hardly compresses, which makes it the way to force large files. Alpha is
// overwritten with 255 afterwards.
RgbaImage noise(std::uint32_t w, std::uint32_t h, unsigned seed = 7) {
    RgbaImage img(w, h);
    std::mt19937 rng(seed);
    for (auto& b : img.pixels) b = static_cast<std::uint8_t>(rng());
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 255;
    return img;
}

// Returns the attempts in the order they were reported, skipped ones included, so an index into
// the list is a place on the ladder. The encoder's answer goes to result when that isn't null.
std::vector<EncodeAttempt> attempts_of(const RgbaImage& img, std::size_t limit, EncodeResult* result = nullptr) {
    std::vector<EncodeAttempt> seen;
    EncoderOptions options;
    options.limit = limit;
    options.on_attempt = [&](const EncodeAttempt& a) { seen.push_back(a); };
    EncodeResult r = encode_screenshot_for_ai(img, options);
    if (result) *result = r;
    return seen;
}

TEST(CandidateSizeTest, LadderSizesAndRounding) {
    struct Case {
        std::uint32_t w, h, target, want_w, want_h;
    };
    // The longer side becomes the target and the other is rounded to nearest: 2000 * 2560 / 3000 =
    // 1706.67 gives 1707, and 3 * 800 / 1000 = 2.4 gives 2. A side that would round to 0 is raised
    // to 1, as with 10000 x 1. Images are never enlarged, so 1366 x 768 stays as it is at 2560,
    // and an empty image stays empty.
    const Case cases[] = {
        {3840, 2160, 2560, 2560, 1440}, {3840, 2160, 1920, 1920, 1080}, {3840, 2160, 1600, 1600, 900},
        {3840, 2160, 1280, 1280, 720},  {3840, 2160, 1024, 1024, 576},  {3840, 2160, 800, 800, 450},
        {3000, 2000, 2560, 2560, 1707}, {3000, 2000, 1600, 1600, 1067}, {1366, 768, 2560, 1366, 768},
        {1366, 768, 1600, 1366, 768},   {1366, 768, 1280, 1280, 720},   {2560, 1600, 2560, 2560, 1600},
        {2561, 100, 2560, 2560, 100},   {1000, 3, 800, 800, 2},          {10000, 1, 2560, 2560, 1},
        {10000, 1, 800, 800, 1},        {1, 10000, 1024, 1, 1024},       {0, 0, 2560, 0, 0},
    };
    for (const auto& c : cases) {
        const ImageSize got = candidate_size(c.w, c.h, c.target);
        EXPECT_EQ(got, (ImageSize{c.want_w, c.want_h})) << c.w << "x" << c.h << " at " << c.target;
    }
}

TEST(EncoderTest, LongerSideOf2560IsKeptAnd2561IsResampled) {
    for (std::uint32_t width : {2560u, 2561u}) {
        auto attempts = attempts_of(flat(width, 300, {1, 2, 3, 255}), kScreenshotSizeLimit);
        ASSERT_EQ(attempts.size(), 1u);
        EXPECT_TRUE(attempts[0].accepted);
        EXPECT_EQ(attempts[0].resampled, width == 2561u);
        // For 2561 the height works out at 299.88 and rounds back to 300, so both widths end at
        // the same size and only the resampled flag tells them apart.
        EXPECT_EQ(attempts[0].size, (ImageSize{2560, 300}));
    }
}

TEST(EncoderTest, FlatColourStaysThatColourAfterResampling) {
    EncodeResult r;
    attempts_of(flat(3000, 2000, {10, 200, 30, 255}), kScreenshotSizeLimit, &r);
    ASSERT_TRUE(r.ok) << r.text;
    // A PNG is returned as bare base64; only a JPEG carries a data-URL prefix.
    ASSERT_NE(r.text.rfind("data:", 0), 0u);
    auto img = decode_png(base64_decode(r.text));
    ASSERT_TRUE(img);
    EXPECT_EQ(img->width, 2560u);
    EXPECT_EQ(img->height, 1707u);
    // Counts the wrong pixels and checks once, since an expectation for each of the 2560 x 1707
    // pixels could flood the output.
    std::size_t wrong = 0;
    for (std::size_t i = 0; i < img->pixels.size(); i += 4)
        wrong += img->pixels[i] != 10 || img->pixels[i + 1] != 200 || img->pixels[i + 2] != 30 || img->pixels[i + 3] != 255;
    EXPECT_EQ(wrong, 0u);
}

TEST(EncoderTest, ResamplingKeepsWhereThingsAre) {
    // Left half red, right half blue, a green band at the top, 4000 x 1000.
    RgbaImage img = flat(4000, 1000, {255, 0, 0, 255});
    for (std::uint32_t y = 0; y < 1000; ++y)
        for (std::uint32_t x = 2000; x < 4000; ++x) img.row(y)[4 * x + 0] = 0, img.row(y)[4 * x + 2] = 255;
    for (std::uint32_t y = 0; y < 100; ++y)
        for (std::uint32_t x = 0; x < 4000; ++x) {
            auto* p = img.row(y) + 4 * x;
            p[0] = 0, p[1] = 255, p[2] = 0;
        }
    EncodeResult r;
    attempts_of(img, kScreenshotSizeLimit, &r);
    auto out = decode_screenshot(r.text);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 2560u);
    ASSERT_EQ(out->height, 640u);
    // The scale is 0.64, so the red and blue halves meet at x = 1280 and the green band ends at y
    // = 64. The sampled points lie well away from both edges, where the filter may mix colours.
    auto px = [&](std::uint32_t x, std::uint32_t y) {
        const auto* p = out->row(y) + 4 * x;
        return std::array<int, 3>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(px(10, 300), (std::array<int, 3>{255, 0, 0}));
    EXPECT_EQ(px(2550, 300), (std::array<int, 3>{0, 0, 255}));
    EXPECT_EQ(px(1000, 20), (std::array<int, 3>{0, 255, 0}));
}

TEST(EncoderTest, LimitIsInclusive) {
    const RgbaImage img = noise(300, 200);
    std::vector<std::uint8_t> file;
    std::string error;
    ASSERT_TRUE(encode_png(img, file, error));
    // The limit is compared with the length of the base64 text, not with the size of the file, so
    // the exact limit is taken from the encoded length.
    const std::size_t exact = base64_length(file.size());

    EncodeResult at_limit;
    auto a = attempts_of(img, exact, &at_limit);
    ASSERT_TRUE(at_limit.ok);
    EXPECT_EQ(at_limit.text.size(), exact);
    EXPECT_EQ(at_limit.text.rfind("data:", 0), std::string::npos);
    EXPECT_EQ(a.size(), 1u);

    // One character less: the PNG is rejected, the other PNG sizes would give
    // the same file and are skipped, and JPEG at quality 85 comes next.
    EncodeResult over;
    auto b = attempts_of(img, exact - 1, &over);
    ASSERT_TRUE(over.ok);
    EXPECT_EQ(over.text.rfind(kJpegDataUrlPrefix, 0), 0u);
    // Entries 0 to 5 are the PNG sizes, which makes entry 6 the first JPEG.
    ASSERT_GE(b.size(), 7u);
    EXPECT_FALSE(b[0].accepted);
    for (int i = 1; i < 6; ++i) EXPECT_TRUE(b[i].skipped) << i;
    EXPECT_EQ(b[6].format, EncodeAttempt::Format::Jpeg);
    EXPECT_EQ(b[6].quality, 85);
    EXPECT_TRUE(b[6].accepted);
}

TEST(EncoderTest, AlphaIsKeptInPngAndDroppedInJpeg) {
    // Noise with a flat block in the middle, all at alpha 77.
    RgbaImage img = noise(256, 256);
    for (std::uint32_t y = 96; y < 128; ++y)
        for (std::uint32_t x = 96; x < 128; ++x) {
            auto* p = img.row(y) + 4 * x;
            p[0] = 200, p[1] = 100, p[2] = 50;
        }
    for (std::size_t i = 3; i < img.pixels.size(); i += 4) img.pixels[i] = 77;

    EncodeResult png;
    attempts_of(img, kScreenshotSizeLimit, &png);
    auto decoded = decode_png(base64_decode(png.text));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->pixels, img.pixels);

    // Below the PNG's size: a JPEG, whose colour is the pixels' own, not blended.
    EncodeResult jpeg;
    // One character below the PNG's own length is enough to rule it out, and the image is too
    // small for another PNG size to differ.
    attempts_of(img, png.text.size() - 1, &jpeg);
    ASSERT_TRUE(jpeg.ok) << jpeg.text;
    ASSERT_EQ(jpeg.text.rfind(kJpegDataUrlPrefix, 0), 0u);
    auto info = decode_jpeg(base64_decode(jpeg.text.substr(std::string(kJpegDataUrlPrefix).size())));
    ASSERT_TRUE(info);
    EXPECT_EQ(info->components, 3);
    // The flat block spans 96 to 127 both ways, which lines up with JPEG's 8 x 8 blocks, so no
    // noise shares a block with the centre pixel at (112, 112). The tolerance of 4 covers
    // quantisation.
    const auto* p = info->image.row(112) + 4 * 112;
    EXPECT_NEAR(p[0], 200, 4);
    EXPECT_NEAR(p[1], 100, 4);
    EXPECT_NEAR(p[2], 50, 4);
}

TEST(EncoderTest, JpegIsBaselineJfifWithoutSubsamplingAndScaledStandardTables) {
    const RgbaImage img = noise(64, 64);
    for (int q : kJpegQualities) {
        std::vector<std::uint8_t> file;
        std::string error;
        ASSERT_TRUE(encode_jpeg(img, q, file, error));
        auto info = decode_jpeg(file);
        ASSERT_TRUE(info);
        EXPECT_TRUE(info->jfif);
        EXPECT_FALSE(info->progressive);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(info->h_samp[c], 1);
            EXPECT_EQ(info->v_samp[c], 1);
        }
        // The same integer scaling that libjpeg applies for a quality. At 85 the scale is 30 and
        // the luminance entry is (16 * 30 + 50) / 100 = 5; at 30 the scale is 166 and the entry is
        // 27.
        const int scale = q < 50 ? 5000 / q : 200 - 2 * q;
        auto scaled = [&](int entry) { return std::clamp((entry * scale + 50) / 100, 1, 255); };
        EXPECT_EQ(info->luma_q0, static_cast<unsigned>(scaled(16))) << q;    // Annex K luminance, first entry
        EXPECT_EQ(info->chroma_q0, static_cast<unsigned>(scaled(17))) << q;  // chrominance
    }
}

TEST(EncoderTest, ZeroSizedImagesFailInThePngEncoder) {
    // Two of the sizes have one side above 2560, so an empty image is also tried where the ladder
    // would ask for a smaller size.
    for (auto size : {ImageSize{0, 0}, ImageSize{0, 5000}, ImageSize{3000, 0}}) {
        RgbaImage img(size.width, size.height);
        EncodeResult r = encode_screenshot_for_ai(img);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.text.rfind("Failed to encode to PNG: ", 0), 0u) << r.text;
        // The encoder's own reason has to follow the prefix.
        EXPECT_GT(r.text.size(), std::string("Failed to encode to PNG: ").size());
    }
}

TEST(EncoderTest, EveryAttemptOverTheLimitEndsWithTheTooLargeText) {
    // 3000 x 2000: every ladder size is a new candidate, so all 26 attempts run.
    EncodeResult r;
    // No image fits in 10 characters, so nothing is accepted. The 26 attempts are 6 PNG sizes
    // followed by 4 JPEG sizes at 5 qualities each.
    auto all = attempts_of(noise(3000, 2000), 10, &r);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.text, kTooLargeError);
    ASSERT_EQ(all.size(), 26u);
    for (const auto& a : all) EXPECT_FALSE(a.skipped);
    EXPECT_EQ(all[5].size, (ImageSize{800, 533}));
    EXPECT_EQ(all[6].size, (ImageSize{1920, 1280}));
    EXPECT_EQ(all[25].size, (ImageSize{1024, 683}));
    EXPECT_EQ(all[25].quality, 30);

    // A small image: one PNG and one round of JPEG qualities; the rest would repeat them.
    auto small = attempts_of(noise(500, 400), 10, &r);
    EXPECT_EQ(r.text, kTooLargeError);
    ASSERT_EQ(small.size(), 26u);
    std::size_t encoded = 0;
    for (const auto& a : small) encoded += !a.skipped;
    // One PNG and five JPEG qualities are really encoded. The other 20 attempts are still
    // reported, but as skipped, because 500 x 400 is below every target size.
    EXPECT_EQ(encoded, 6u);
}

TEST(EncoderTest, NoiseThatNoPngCanHoldStopsAtTheFirstSizeUnderTheRealLimit) {
    // Incompressible pixels: 2560, 1920 and 1600 are too big; 1280 x 1280 fits.
    EncodeResult r;
    auto all = attempts_of(noise(3000, 3000), kScreenshotSizeLimit, &r);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(all.size(), 4u);
    EXPECT_TRUE(all[3].accepted);
    EXPECT_EQ(all[3].size, (ImageSize{1280, 1280}));
    EXPECT_LE(r.text.size(), kScreenshotSizeLimit);
    EXPECT_GT(all[2].base64_length, kScreenshotSizeLimit);
}

TEST(EncoderTest, Base64MatchesTheStandardAlphabetAndPadding) {
    // The inputs cover two, one and no padding characters. The last one reaches the end of the
    // alphabet: its bits split into 62, 63 and 60, which are '+', '/' and '8'.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {"\xfb\xff", "+/8="}};
    for (const auto& [in, want] : cases) {
        std::vector<std::uint8_t> bytes(in.begin(), in.end());
        EXPECT_EQ(base64_encode(bytes), want);
    }
}

}  // namespace
}  // namespace quorvel::capture
