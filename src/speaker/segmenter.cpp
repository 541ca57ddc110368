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
    // Gate in place and measure the gated chunk.
    const float gate = config_.noise_gate_threshold;
    float sum = 0.0f;
    float peak = 0.0f;
    auto measure = [&](float x) {
        sum += x * x;
        float a = std::fabs(x);
        if (a > peak) peak = a;  // a NaN never compares greater
    };
    if (gate > 0.0f) {
        for (float& x : pending_) measure(x = soft_gate_sample(x, gate));
    } else {
        for (float x : pending_) measure(x);
    }
    const float level = std::sqrt(sum / static_cast<float>(pending_.size()));
    const bool loud = level > config_.sensitivity_rms || peak > config_.peak_threshold;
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
