/*
 * Resizes an RGBA image with a three-lobed Lanczos filter, one axis after the other. The weights
 * for both axes are worked out once; then, for each output row, the source rows it draws on are
 * summed into a single row of floats, which is filtered horizontally and rounded to bytes. Holding
 * one such row avoids an intermediate image, and rounding only at the end avoids adding up errors.
 */
#include "capture/resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace quorvel::capture {

namespace {

constexpr double kLobes = 3.0;

double lanczos3(double x) {
    x = std::fabs(x);
    // The formula below would divide 0 by 0 at the centre, where its limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= kLobes) return 0.0;
    const double px = std::numbers::pi * x;
    return kLobes * std::sin(px) * std::sin(px / kLobes) / (px * px);
}

// For each output position along one axis: the first source index and the
// normalised weights of the source positions it draws on.
struct Taps {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> offset;  // into weights; offset[i + 1] - offset[i] taps
    std::vector<float> weights;
};

// Both lengths must be above 0, as they are divided by or used as a bound; resample_lanczos3
// returns early otherwise.
Taps make_taps(std::uint32_t in, std::uint32_t out) {
    Taps t;
    t.first.resize(out);
    t.offset.resize(static_cast<std::size_t>(out) + 1);
    const double ratio = static_cast<double>(in) / out;
    // When shrinking, the kernel is stretched by the ratio so that no source pixel is passed over.
    // From 3840 to 1920 the ratio is 2 and the support 6, so output pixel 100 has its centre at
    // 201 and draws on the 12 pixels 195 to 206.
    const double scale = std::max(1.0, ratio);
    const double support = kLobes * scale;
    std::vector<double> w;
    for (std::uint32_t i = 0; i < out; ++i) {
        // Pixel j covers [j, j + 1); the centre of output pixel i in source units.
        const double centre = (i + 0.5) * ratio;
        auto lo = static_cast<std::int64_t>(std::floor(centre - support));
        auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
        // Near an edge the window is cut to the image: in the same example output pixel 0 keeps
        // only pixels 0 to 6.
        lo = std::max<std::int64_t>(lo, 0);
        hi = std::min<std::int64_t>(hi, in);
        w.clear();
        double sum = 0.0;
        for (std::int64_t j = lo; j < hi; ++j) {
            const double v = lanczos3((static_cast<double>(j) + 0.5 - centre) / scale);
            w.push_back(v);
            sum += v;
        }
        // Taps of weight 0 at either end add nothing.
        std::size_t a = 0, b = w.size();
        while (a < b && w[a] == 0.0) ++a;
        while (b > a && w[b - 1] == 0.0) --b;
        if (a == b || sum == 0.0) {
            // Cannot happen for a >= 1 source pixel; nearest pixel as a guard.
            const auto nearest = static_cast<std::uint32_t>(std::min<double>(std::floor(centre), in - 1));
            t.first[i] = nearest;
            t.offset[i] = static_cast<std::uint32_t>(t.weights.size());
            t.weights.push_back(1.0f);
            continue;
        }
        t.first[i] = static_cast<std::uint32_t>(lo + static_cast<std::int64_t>(a));
        t.offset[i] = static_cast<std::uint32_t>(t.weights.size());
        // Dividing by the sum makes the weights add up to 1, also where the window was cut, so an
        // even area keeps its brightness up to the edge.
        for (std::size_t k = a; k < b; ++k) t.weights.push_back(static_cast<float>(w[k] / sum));
    }
    t.offset[out] = static_cast<std::uint32_t>(t.weights.size());
    return t;
}

// The kernel has negative lobes, so sums next to sharp edges can leave 0..255 and are clamped. The
// negated test also sends NaN to 0.
std::uint8_t to_byte(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<std::uint8_t>(v + 0.5f);
}

// acc[i] += weight * row[i] for a whole source row (every channel).
__attribute__((target_clones("avx2", "default"))) void accumulate_row(float* acc, const std::uint8_t* row,
                                                                      std::size_t n, float weight) {
    for (std::size_t i = 0; i < n; ++i) acc[i] += weight * static_cast<float>(row[i]);
}

// One output row of the horizontal pass from the vertically filtered row.
__attribute__((target_clones("avx2", "default"))) void horizontal_row(const float* column, const Taps& taps,
                                                                      std::uint32_t out_width, std::uint8_t* dst) {
    const std::uint32_t* first = taps.first.data();
    const std::uint32_t* offset = taps.offset.data();
    const float* weights = taps.weights.data();
    for (std::uint32_t x = 0; x < out_width; ++x) {
        // `first` counts pixels, while the row holds four floats for each.
        const float* src = column + static_cast<std::size_t>(first[x]) * 4;
        const float* w = weights + offset[x];
        const std::uint32_t n = offset[x + 1] - offset[x];
        float r = 0.f, g = 0.f, b = 0.f, a = 0.f;
        for (std::uint32_t k = 0; k < n; ++k) {
            r += w[k] * src[4 * k + 0];
            g += w[k] * src[4 * k + 1];
            b += w[k] * src[4 * k + 2];
            a += w[k] * src[4 * k + 3];
        }
        dst[4 * x + 0] = to_byte(r);
        dst[4 * x + 1] = to_byte(g);
        dst[4 * x + 2] = to_byte(b);
        dst[4 * x + 3] = to_byte(a);
    }
}

}  // namespace

// Fits the longer side to `target` and never enlarges: 3000 x 2000 at 1920 becomes 1920 x 1280.
// The encoder recognises an unchanged size and then skips resampling. A very thin image keeps at
// least one pixel: 5000 x 1 becomes 1920 x 1.
ImageSize candidate_size(std::uint32_t width, std::uint32_t height, std::uint32_t target) {
    const std::uint32_t longer = std::max(width, height);
    if (longer <= target) return {width, height};
    const float f = static_cast<float>(target) / static_cast<float>(longer);
    auto side = [f](std::uint32_t v) {
        const float scaled = static_cast<float>(v) * f;
        return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::round(scaled)));
    };
    return {side(width), side(height)};
}

RgbaImage resample_lanczos3(const RgbaImage& source, ImageSize size) {
    RgbaImage out(size.width, size.height);
    if (size.width == 0 || size.height == 0 || source.width == 0 || source.height == 0) return out;
    const Taps vertical = make_taps(source.height, size.height);
    const Taps horizontal = make_taps(source.width, size.width);
    const std::size_t row_values = static_cast<std::size_t>(source.width) * 4;
    std::vector<float> column(row_values);
    for (std::uint32_t y = 0; y < size.height; ++y) {
        // The row is reused as a running sum, so it has to start from zero for each output row.
        std::fill(column.begin(), column.end(), 0.0f);
        const std::uint32_t first = vertical.first[y];
        // `k` indexes the weights of all rows together; its distance from this row's offset gives
        // the source row.
        for (std::uint32_t k = vertical.offset[y]; k < vertical.offset[y + 1]; ++k) {
            accumulate_row(column.data(), source.row(first + (k - vertical.offset[y])), row_values,
                           vertical.weights[k]);
        }
        // The sums go in unclamped, so overshoot from the vertical pass can still cancel out in
        // the horizontal one.
        horizontal_row(column.data(), horizontal, size.width, out.row(y));
    }
    return out;
}

}  // namespace quorvel::capture
