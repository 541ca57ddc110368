#include "speaker/segmenter.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "speaker/audio_processing.h"

namespace quorvel::speaker {

namespace {
std::atomic<std::uint64_t> g_segment_counter{0};
}

std::uint64_t next_segment_number() { return g_segment_counter.fetch_add(1) + 1; }

Segmenter::Segmenter(const VadConfig& config, std::uint32_t sample_rate, SegmenterListener& listener)
    : config_(config),
      rate_(sample_rate),
      listener_(listener),
      hop_(static_cast<std::size_t>(config.hop_size)),
      max_speech_samples_(static_cast<std::uint64_t>(sample_rate) * 30),
      ring_capacity_(static_cast<std::size_t>(config.hop_size * config.pre_speech_chunks)) {
    pending_.reserve(hop_);
    ring_.resize(ring_capacity_);
}

bool Segmenter::process_chunk() {
    // Gate in place and measure the gated chunk. The gate runs four lanes
    // at a time (soft_gate_block) on blocks that stay in the first-level
    // cache while they are measured.
    const float gate = config_.noise_gate_threshold;
    float* const x = pending_.data();
    const std::size_t n = pending_.size();
    // Energy in four running sums, so the additions need not wait for each
    // other; the peak is the same in any order (a NaN never compares greater).
    float lanes[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float peak = 0.0f;
    constexpr std::size_t kBlock = 64;
    for (std::size_t i = 0; i < n; i += kBlock) {
        const std::size_t end = std::min(n, i + kBlock);
        if (gate > 0.0f) soft_gate_block(x + i, end - i, gate);
        for (std::size_t k = i; k < end; ++k) {
            lanes[k & 3] += x[k] * x[k];
            const float a = std::fabs(x[k]);
            if (a > peak) peak = a;
        }
    }
    // The level decides by the four sums unless it is within their rounding
    // of the threshold (relative error below n * 2^-24 for sums of squares);
    // then the one running sum in sample order decides, as it always has.
    const float count = static_cast<float>(n);
    const float fast_level = std::sqrt(((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) / count);
    const float margin = std::max(1e-3f, 8.0f * count * 5.96e-8f);
    const float sensitivity = config_.sensitivity_rms;
    bool loud_level;
    if (fast_level > sensitivity * (1.0f + margin)) {
        loud_level = true;
    } else if (fast_level < sensitivity * (1.0f - margin)) {
        loud_level = false;
    } else {  // near the threshold, or not a number
        float sum = 0.0f;
        for (std::size_t k = 0; k < n; ++k) sum += x[k] * x[k];
        loud_level = std::sqrt(sum / count) > sensitivity;
    }
    const bool loud = loud_level || peak > config_.peak_threshold;
    const std::uint64_t chunk_start = position_;
    position_ += pending_.size();

    if (loud) {
        if (!in_speech_) {
            in_speech_ = true;
            speech_chunks_ = 0;
            speech_.clear();
            // Pre-roll, oldest sample first.
            const std::size_t to_end = std::min(ring_size_, ring_capacity_ - ring_head_);
            const auto head = ring_.begin() + static_cast<std::ptrdiff_t>(ring_head_);
            speech_.insert(speech_.end(), head, head + static_cast<std::ptrdiff_t>(to_end));
            speech_.insert(speech_.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(ring_size_ - to_end));
            ring_head_ = 0;
            ring_size_ = 0;
            segment_ = next_segment_number();
            speech_start_ = chunk_start;
            if (!listener_.speech_start(segment_, speech_start_)) return false;
        }
        ++speech_chunks_;
        speech_.insert(speech_.end(), pending_.begin(), pending_.end());
        silence_chunks_ = 0;
        last_loud_end_ = position_;
        if (!listener_.loud_chunk(pending_)) return false;
        if (speech_.size() > max_speech_samples_) {
            bool go_on = listener_.length_cap(segment_, speech_);
            speech_.clear();
            in_speech_ = false;
            speech_chunks_ = 0;
            if (!go_on) return false;
        }
        return true;
    }

    if (in_speech_) {
        ++silence_chunks_;
        speech_.insert(speech_.end(), pending_.begin(), pending_.end());
        if (silence_chunks_ >= config_.silence_chunks) return close_utterance();
        return true;
    }

    // Quiet while idle: into the pre-roll ring, keeping only the newest samples.
    if (ring_capacity_ == 0) return true;
    std::span<const float> in(pending_);
    if (in.size() >= ring_capacity_) {
        in = in.last(ring_capacity_);
        std::copy(in.begin(), in.end(), ring_.begin());
        ring_head_ = 0;
        ring_size_ = ring_capacity_;
        return true;
    }
    // Written after the newest sample, wrapping once at most; whatever it
    // overwrites was the oldest.
    const std::size_t tail = (ring_head_ + ring_size_) % ring_capacity_;
    const std::size_t first = std::min(in.size(), ring_capacity_ - tail);
    std::copy(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(first), ring_.begin() + static_cast<std::ptrdiff_t>(tail));
    std::copy(in.begin() + static_cast<std::ptrdiff_t>(first), in.end(), ring_.begin());
    ring_size_ += in.size();
    if (ring_size_ > ring_capacity_) {
        ring_head_ = (ring_head_ + (ring_size_ - ring_capacity_)) % ring_capacity_;
        ring_size_ = ring_capacity_;
    }
    return true;
}

bool Segmenter::close_utterance() {
    bool go_on;
    if (speech_chunks_ < config_.min_speech_chunks || speech_.empty()) {
        go_on = listener_.discarded();
    } else {
        const std::uint64_t keep = static_cast<std::uint64_t>(rate_) * 15 / 100;
        const std::uint64_t quiet = silence_chunks_ * config_.hop_size;
        const std::uint64_t excess = quiet > keep ? quiet - keep : 0;
        if (speech_.size() > excess) speech_.resize(speech_.size() - excess);
        go_on = listener_.endpoint(segment_, speech_, speech_start_, last_loud_end_);
    }
    in_speech_ = false;
    speech_.clear();
    silence_chunks_ = 0;
    speech_chunks_ = 0;
    return go_on;
}

}  // namespace quorvel::speaker
