/*
 * Covers two ways the capture loop handles audio besides cutting utterances into clips. With
 * detection disabled it records one continuous stretch, closed by its length limit, the end of
 * input or a manual stop, and an abort discards it. With a cloud stream open it still detects
 * speech but sends the audio to the stream, framed by reset and commit, and delivers no clip. The
 * stream is found through a process-wide slot, so a test must fill it before the capture starts
 * and empty it afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "cloud_stt/stream_slot.h"
#include "speaker_harness.h"

using namespace quorvel;
using namespace quorvel::speaker;
using namespace quorvel::speaker::testing;
using Fake = platform::fake::FakeLoopbackBackend;

namespace {

// Settings for a continuous recording: detection off, with secs as the length limit.
Json continuous(std::uint64_t secs) {
    Json vad = vad_config_to_json(VadConfig{});
    vad["enabled"] = false;
    vad["max_recording_duration_secs"] = secs;
    return vad;
}

Fake::Config tone(std::uint32_t rate, std::size_t samples, Fake::AfterData after) {
    Fake::Config c;
    c.sample_rate = rate;
    c.after = after;
    c.no_data_timeout = std::chrono::seconds(60);
    c.samples.resize(samples);
    // A square wave, 20 samples up and 20 down, so its RMS equals its amplitude of 0.05. A quarter
    // of that shape is enough to tell levelled from raw audio.
    for (std::size_t i = 0; i < samples; ++i) c.samples[i] = (i % 40 < 20) ? 0.05f : -0.05f;
    return c;
}

}  // namespace

TEST(ContinuousRecording, ClosesAtTheLimitOrTheEndOfInput) {
    struct Case {
        const char* name;
        std::uint32_t rate;
        std::size_t fed;
        std::uint64_t secs;
        Fake::AfterData after;
        std::size_t recorded;
        std::size_t progress_events;
    };
    // The limit is secs times rate: 2 * 16000 = 32,000 samples, and the other 8,000 fed are left
    // out. Zero seconds still records one sample. Progress is reported per full second, so 24,000
    // samples (1.5 s) give one event.
    std::vector<Case> cases = {
        {"length limit", 16000, 40000, 2, Fake::AfterData::Stall, 32000, 2},
        {"zero seconds: one sample", 16000, 100, 0, Fake::AfterData::Stall, 1, 0},
        {"end of input", 16000, 24000, 60, Fake::AfterData::End, 24000, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SpeakerHarness h(tone(c.rate, c.fed, c.after));
        ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", continuous(c.secs)}}).ok);
        ASSERT_TRUE(h.recorder.wait_for("continuous-recording-stopped", 1, 10000));
        // The closing event can arrive before the task is gone, so both are awaited before the
        // full event list is compared.
        ASSERT_TRUE(h.wait_task_gone());
        std::vector<std::string> expected = {"capture-started", "continuous-recording-start"};
        for (std::size_t i = 0; i < c.progress_events; ++i) expected.push_back("recording-progress");
        expected.push_back("speech-detected");
        expected.push_back("continuous-recording-stopped");
        EXPECT_EQ(h.names(), expected);
        // The start event carries the limit in seconds, not the length that is recorded in the
        // end.
        EXPECT_EQ(h.recorder.payloads("continuous-recording-start"), std::vector<Json>{c.secs});
        auto wav = decode_wav(h.recorder.payloads("speech-detected").at(0).get<std::string>());
        EXPECT_EQ(wav.samples.size(), c.recorded);
        EXPECT_EQ(wav.rate, c.rate);
        EXPECT_EQ(h.call("get_capture_status").value, true);  // only a stop clears it
    }
}

TEST(ContinuousRecording, ManualStopDeliversEverythingRecordedSoFar) {
    // 120,000 samples are well short of the 180 second limit and the source stalls, so only the
    // manual stop can close this recording.
    SpeakerHarness h(tone(48000, 120000, Fake::AfterData::Stall));  // 2.5 s, then quiet
    ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", continuous(180)}}).ok);
    // Two progress events prove just two seconds, or 96,000 samples. The remaining 24,000 bring no
    // event of their own, hence the fixed wait below.
    ASSERT_TRUE(h.recorder.wait_for("recording-progress", 2, 10000));
    // Let the last half second arrive, then stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(h.call("manual_stop_continuous").ok);
    ASSERT_TRUE(h.recorder.wait_for("continuous-recording-stopped", 1, 5000));
    auto wav = decode_wav(h.recorder.payloads("speech-detected").at(0).get<std::string>());
    EXPECT_EQ(wav.samples.size(), 120000u);
    EXPECT_EQ(h.recorder.payloads("recording-progress").size(), 2u);
    // The recording is levelled as a whole: RMS 0.05 raised to 0.1.
    EXPECT_NEAR(std::abs(wav.samples[0]) / 32767.0, 0.1, 0.002);
}

TEST(ContinuousRecording, AStopBeforeTheFirstSampleReportsNoAudio) {
    // With no samples at all there is nothing to encode: audio-encoding-error takes the place of
    // speech-detected, and the recording is still closed with its stopped event.
    SpeakerHarness h(tone(48000, 0, Fake::AfterData::Stall));
    ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", continuous(180)}}).ok);
    ASSERT_TRUE(h.recorder.wait_for("continuous-recording-start", 1, 5000));
    ASSERT_TRUE(h.call("manual_stop_continuous").ok);
    ASSERT_TRUE(h.recorder.wait_for("continuous-recording-stopped", 1, 5000));
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "continuous-recording-start",
                                                    "manual-stop-continuous", "audio-encoding-error",
                                                    "continuous-recording-stopped"}));
    EXPECT_EQ(h.recorder.payloads("audio-encoding-error"), std::vector<Json>{"No audio recorded"});
}

TEST(ContinuousRecording, AnAbortEmitsNoClosingEvents) {
    // One second of audio has been recorded when the stop comes, so there is something to lose.
    // Unlike the manual stop, this one delivers no clip and no continuous-recording-stopped event.
    SpeakerHarness h(tone(48000, 48000, Fake::AfterData::Stall));
    ASSERT_TRUE(h.call("start_system_audio_capture", {{"vadConfig", continuous(180)}}).ok);
    ASSERT_TRUE(h.recorder.wait_for("recording-progress", 1, 5000));
    ASSERT_TRUE(h.call("stop_system_audio_capture").ok);
    EXPECT_EQ(h.names(), (std::vector<std::string>{"capture-started", "continuous-recording-start",
                                                    "recording-progress", "capture-stopped"}));
    EXPECT_EQ(h.fake->running_captures(), 0);
}

namespace {

// Records what the loop queues on the cloud stream.
class RecordingSender : public cloud_stt::StreamSender {
public:
    bool send(cloud_stt::StreamCommand command, std::stop_token) override {
        std::lock_guard lock(mutex);
        // Each command becomes a short string, so a whole sequence can be compared at once. The
        // number after "audio:" is the size of the payload in bytes.
        commands.push_back(command.kind == cloud_stt::StreamCommand::Kind::Audio
                               ? "audio:" + std::to_string(command.audio.size())
                               : command.kind == cloud_stt::StreamCommand::Kind::Reset ? "reset" : "commit");
        return true;
    }
    std::mutex mutex;
    std::vector<std::string> commands;
};

// Puts a recording sender into the process-wide slot for as long as it lives. Declare it before
// the harness: locals are destroyed in reverse order, so the capture goes first and the slot is
// emptied after it. Without the reset, later tests would find a stream still open and get no
// clips.
struct CloudStreamOpen {
    std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
    CloudStreamOpen() {
        auto& slot = cloud_stt::cloud_stream_slot();
        std::lock_guard lock(slot.lock);
        slot.handle = cloud_stt::CloudSttHandle{sender};
    }
    ~CloudStreamOpen() {
        auto& slot = cloud_stt::cloud_stream_slot();
        std::lock_guard lock(slot.lock);
        slot.handle.reset();
    }
};

}  // namespace

TEST(CloudStreamSegmentation, UtterancesGoToTheStreamBetweenResetAndCommit) {
    struct Case {
        int loud;
        std::vector<std::string> commands;
        const char* closing_event;
    };
    // Four bytes per sample, so a chunk of 1024 samples shows up as "audio:4096".
    const std::string audio = "audio:" + std::to_string(1024 * 4);
    // Seven loud chunks make an utterance and are committed; six are too few, so the audio already
    // sent is left without a commit and speech-discarded is emitted. There is one audio command
    // per loud chunk: the 20 quiet chunks before the speech and the 14 after it add none.
    std::vector<Case> cases = {
        {7, {"reset", audio, audio, audio, audio, audio, audio, audio, "commit"}, nullptr},
        {6, {"reset", audio, audio, audio, audio, audio, audio}, "speech-discarded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.loud);
        CloudStreamOpen stream;
        Fake::Config f;
        f.samples.assign(20 * 1024, 0.0f);
        f.samples.insert(f.samples.end(), static_cast<std::size_t>(c.loud) * 1024, 0.2f);
        f.samples.insert(f.samples.end(), 14 * 1024, 0.0f);
        SpeakerHarness h(f);
        ASSERT_TRUE(h.call("start_system_audio_capture").ok);
        ASSERT_TRUE(h.wait_task_gone());
        EXPECT_EQ(stream.sender->commands, c.commands);
        // With the stream open even a committed utterance gives no clip, otherwise the same speech
        // would be transcribed twice.
        EXPECT_TRUE(h.recorder.payloads("speech-detected").empty());
        std::vector<std::string> expected = {"capture-started", "speech-start"};
        if (c.closing_event) expected.push_back(c.closing_event);
        EXPECT_EQ(h.names(), expected);
    }
}

// Five questions over a noise or music bed that keeps every pause loud, so
// the speech runs into the 30-second limit: the speech reaches a transcript
// exactly once, whether a cloud stream is open or not.
TEST(CloudStreamSegmentation, SpeechPastTheLengthLimitReachesOneTranscript) {
    constexpr std::uint32_t kRate = 48000;
    for (const char* condition : {"noise", "music"}) {
        SCOPED_TRACE(condition);
        Fake::Config f;
        f.sample_rate = kRate;
        f.samples = speech_track(condition, kRate);
        // The track must be longer than the 30 second limit, or the cut under test would not
        // happen.
        ASSERT_GT(f.samples.size(), 35u * kRate) << "espeak-ng or sox missing";

        {
            SCOPED_TRACE("stream open");
            CloudStreamOpen stream;
            SpeakerHarness h(f);
            ASSERT_TRUE(h.call("start_system_audio_capture").ok);
            // A track of more than 35 seconds needs a longer wait than the default.
            ASSERT_TRUE(h.wait_task_gone(60000));
            EXPECT_TRUE(h.recorder.payloads("speech-detected").empty());
            // Utterances as the service sees them: from each reset to the next.
            struct Utterance {
                std::size_t samples = 0;
                int commits = 0;
            };
            std::vector<Utterance> utterances;
            // Rebuilds the utterances from the strings: "audio:" has six characters, and the byte
            // count divided by 4 gives samples. The first command must be a reset, since the other
            // two use utterances.back(). The list is read without its mutex because the capture
            // task has ended.
            for (const auto& c : stream.sender->commands) {
                if (c == "reset") utterances.emplace_back();
                else if (c == "commit") ++utterances.back().commits;
                else utterances.back().samples += std::stoul(c.substr(6)) / 4;
            }
            // The track's opening beep is too short to commit.
            ASSERT_FALSE(utterances.empty());
            // Seven chunks are the minimum for a commit, so the beep has to stay under 7,168
            // samples.
            EXPECT_LT(utterances[0].samples, 7u * 1024);
            EXPECT_EQ(utterances[0].commits, 0);
            // Drops the beep, so that index 0 is now the speech cut by the limit.
            utterances.erase(utterances.begin());
            ASSERT_GE(utterances.size(), 2u);  // the limit cut the first one
            // The bound is a second lower than the 30 used for the clip below, which leaves room
            // for the chunks before the speech: they go into a clip but not to the stream.
            EXPECT_GE(utterances[0].samples, 29u * kRate);
            std::size_t streamed = 0;
            for (std::size_t i = 0; i < utterances.size(); ++i) {
                // Exactly one commit each: none would lose the speech at the cut, and two would
                // ask for its transcript twice.
                EXPECT_EQ(utterances[i].commits, 1) << "utterance " << i << " of " << utterances[i].samples << " samples";
                streamed += utterances[i].samples;
            }
            EXPECT_GT(streamed, 38u * kRate);  // all of the bed is speech to the detector
        }
        {
            SCOPED_TRACE("no stream");
            SpeakerHarness h(f);
            ASSERT_TRUE(h.call("start_system_audio_capture").ok);
            ASSERT_TRUE(h.wait_task_gone(60000));
            std::vector<std::string> expected = {"capture-started", "speech-start", "speech-discarded"};  // the beep
            auto clips = h.recorder.payloads("speech-detected");
            ASSERT_GE(clips.size(), 2u);
            // 30 seconds at 48 kHz are 1,440,000 samples, so the first clip must have run up to
            // the limit.
            EXPECT_GE(decode_wav(clips[0].get<std::string>()).samples.size(), 30u * kRate);
            // The number of clips depends on the track, so the expected list is built from it.
            // Each start must be followed by its own clip; a discarded or unfinished last piece
            // would break the match.
            for (std::size_t i = 0; i < clips.size(); ++i) {
                expected.push_back("speech-start");
                expected.push_back("speech-detected");
            }
            EXPECT_EQ(h.names(), expected);
        }
    }
}
