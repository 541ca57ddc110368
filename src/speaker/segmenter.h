#pragma once
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <span>
#include <vector>

#include "speaker/audio_state.h"

namespace quorvel::speaker {

// Labels every speech start and every encoded continuous recording; the
// first of the process is 1.
std::uint64_t next_segment_number();

// What the segmenter reports while it groups chunks into utterances. Sample
// positions count every sample pushed since the segmenter began.
class SegmenterListener {
public:
    virtual ~SegmenterListener() = default;
    // An utterance opened at the loud chunk starting at `speech_start`.
    // Returns false to stop the segmenter at once (the task was aborted).
    virtual bool speech_start(std::uint64_t segment, std::uint64_t speech_start) = 0;
    // A loud chunk of the open utterance (gated samples).
    virtual bool loud_chunk(std::span<const float> gated) = 0;
    // The utterance passed 30 s while loud: the whole buffer, untrimmed.
    virtual bool length_cap(std::uint64_t segment, std::span<const float> utterance) = 0;
    // The utterance closed with too few loud chunks.
    virtual bool discarded() = 0;
    // The utterance closed: the buffer with its trailing silence trimmed to
    // 150 ms; `last_loud_end` is the position just after its last loud chunk.
    virtual bool endpoint(std::uint64_t segment, std::span<const float> utterance, std::uint64_t speech_start,
                          std::uint64_t last_loud_end) = 0;
};

// The energy-based voice-activity segmentation, fed one sample at a time.
// The configuration must have passed vad_config_problem.
class Segmenter {
public:
    Segmenter(const VadConfig& config, std::uint32_t sample_rate, SegmenterListener& listener);

    // Returns false once the listener asked to stop.
    bool push(float sample) {
        pending_.push_back(sample);
        if (pending_.size() < hop_) return true;
        bool go_on = process_chunk(pending_.data());
        pending_.clear();
        return go_on;
    }
    bool push(std::span<const float> samples);

    bool in_speech() const { return in_speech_; }

private:
    // Gates and measures the hop of samples at `in`, then files the chunk.
    bool process_chunk(const float* in);
    void keep_as_pre_roll(std::span<const float> chunk);
    bool close_utterance();

    VadConfig config_;
    std::uint32_t rate_;
    SegmenterListener& listener_;
    std::size_t hop_;
    std::uint64_t max_speech_samples_;
    std::size_t ring_capacity_;

    std::vector<float> pending_;  // the start of a chunk that has not come in whole yet
    std::vector<float> chunk_;    // the gated chunk while no utterance is open
    std::vector<float> ring_;  // pre-roll: a circular buffer of ring_capacity_ samples
    std::size_t ring_head_ = 0;
    std::size_t ring_size_ = 0;
    std::vector<float> speech_;
    bool in_speech_ = false;
    std::uint64_t speech_chunks_ = 0;
    std::uint64_t silence_chunks_ = 0;
    std::uint64_t segment_ = 0;
    std::uint64_t position_ = 0;  // samples before the current chunk
    std::uint64_t speech_start_ = 0;
    std::uint64_t last_loud_end_ = 0;
};

}  // namespace quorvel::speaker
