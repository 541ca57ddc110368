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
    chunk_.resize(hop_);
    ring_.resize(ring_capacity_);
}

bool Segmenter::push(std::span<const float> samples) {
    if (!pending_.empty()) {
        const std::size_t take = std::min(samples.size(), hop_ - pending_.size());
        pending_.insert(pending_.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
        samples = samples.subspan(take);
        if (pending_.size() < hop_) return true;
        bool go_on = process_chunk(pending_.data());
        pending_.clear();
        if (!go_on) return false;
    }
    // Whole chunks are read where they are.
    for (; samples.size() >= hop_; samples = samples.subspan(hop_))
        if (!process_chunk(samples.data())) return false;
    pending_.assign(samples.begin(), samples.end());
    return true;
}

bool Segmenter::process_chunk(const float* in) {
    // The chunk is gated and measured in one pass, written where it stays: at
    // the end of the open utterance, or aside until it is known whether it
    // opens one or goes to the pre-roll.
    const std::size_t n = hop_;
    float* out;
    if (in_speech_) {
        speech_.resize(speech_.size() + n);
        out = speech_.data() + speech_.size() - n;
    } else {
        out = chunk_.data();
    }
    const BlockLevel measured = gate_and_measure(in, out, n, config_.noise_gate_threshold);
    const std::span<const float> chunk(out, n);

    // The level decides by the fast sum unless it is within its rounding of
    // the threshold (sums of squares added in any order are within n * 2^-24
    // of one another, relatively); then the one running sum in sample order
    // decides, as it always has.
    const float count = static_cast<float>(n);
    const float fast_level = std::sqrt(measured.energy / count);
    const float margin = std::max(1e-3f, 8.0f * count * 5.96e-8f);
    const float sensitivity = config_.sensitivity_rms;
    bool loud_level;
    if (fast_level > sensitivity * (1.0f + margin)) {
        loud_level = true;
    } else if (fast_level < sensitivity * (1.0f - margin)) {
        loud_level = false;
    } else {  // near the threshold, or not a number
        float sum = 0.0f;
        for (float x : chunk) sum += x * x;
        loud_level = std::sqrt(sum / count) > sensitivity;
    }
    const bool loud = loud_level || measured.peak > config_.peak_threshold;
    const std::uint64_t chunk_start = position_;
    position_ += n;

    if (loud) {
        if (!in_speech_) {
            in_speech_ = true;
            speech_chunks_ = 0;
            speech_.clear();
            // Pre-roll, oldest sample first, then the chunk.
            const std::size_t to_end = std::min(ring_size_, ring_capacity_ - ring_head_);
            const auto head = ring_.begin() + static_cast<std::ptrdiff_t>(ring_head_);
            speech_.insert(speech_.end(), head, head + static_cast<std::ptrdiff_t>(to_end));
            speech_.insert(speech_.end(), ring_.begin(), ring_.begin() + static_cast<std::ptrdiff_t>(ring_size_ - to_end));
            speech_.insert(speech_.end(), chunk.begin(), chunk.end());
            ring_head_ = 0;
            ring_size_ = 0;
            segment_ = next_segment_number();
            speech_start_ = chunk_start;
            if (!listener_.speech_start(segment_, speech_start_)) return false;
        }
        ++speech_chunks_;
        silence_chunks_ = 0;
        last_loud_end_ = position_;
        if (!listener_.loud_chunk(std::span<const float>(speech_).last(n))) return false;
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
        if (silence_chunks_ >= config_.silence_chunks) return close_utterance();
        return true;
    }

    keep_as_pre_roll(chunk);
    return true;
}

// A quiet chunk while idle goes into the pre-roll ring, which keeps only the
// newest samples.
void Segmenter::keep_as_pre_roll(std::span<const float> in) {
    if (ring_capacity_ == 0) return;
    if (in.size() >= ring_capacity_) {
        in = in.last(ring_capacity_);
        std::copy(in.begin(), in.end(), ring_.begin());
        ring_head_ = 0;
        ring_size_ = ring_capacity_;
        return;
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
