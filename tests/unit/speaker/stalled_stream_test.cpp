// The cloud speech stream's peer stops reading while the capture goes on:
// the stream gives up on the connection after its write time-out, and the
// segmentation loop keeps taking every sample, later utterances taking the
// upload route.
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud_stt/stream_slot.h"
#include "cloud_stt/stream_tasks.h"
#include "speaker_harness.h"
#include "standin/standin.h"
#include "standin/stt_stream.h"

using namespace quorvel;
using namespace quorvel::speaker::testing;
using namespace std::chrono_literals;
using Fake = platform::fake::FakeLoopbackBackend;

TEST(StalledCloudStream, CaptureGoesOnWhenThePeerStopsReading) {
    quorvel::testing::Standin standin;
    quorvel::testing::SttStreamService service{standin};
    quorvel::testing::SttStreamScript script;
    script.after_config = {quorvel::testing::SttAction::stall()};
    service.set_script(script);
    ::setenv("APP_ENDPOINT", standin.base_url().c_str(), 1);
    ::setenv("API_ACCESS_KEY", "stall-key", 1);

    // Far more loud audio than the connection's buffers hold: 80 utterances
    // of 40 loud chunks (about 13 MB as float samples), each closed by silence.
    constexpr int kUtterances = 80;
    Fake::Config f;
    f.sample_rate = 48000;
    for (int u = 0; u < kUtterances; ++u) {
        for (int i = 0; i < 40 * 1024; ++i) f.samples.push_back(i % 2 == 0 ? 0.2f : -0.2f);
        f.samples.insert(f.samples.end(), 20 * 1024, 0.0f);
    }
    SpeakerHarness h(f);
    cloud_stt::register_commands(h.ctx);

    Answer started = h.call("start_cloud_stt_stream", {{"sampleRate", 48000}, {"sttMode", "groq_only"}});
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(service.wait_for_stall(0, 10s));
    ASSERT_TRUE(h.call("start_system_audio_capture").ok);

    // The loop reaches the end of the input: no wait on the stalled
    // connection stopped it, and every utterance was seen.
    ASSERT_TRUE(h.wait_task_gone(120000)) << "the capture loop stopped taking samples";
    EXPECT_EQ(h.recorder.payloads("speech-start").size(), static_cast<std::size_t>(kUtterances));
    // The stream gave up on the peer and said so; the utterances after that
    // were handed to the upload route.
    EXPECT_EQ(h.recorder.payloads("cloud-stt-error"), std::vector<Json>{"Cloud STT stream disconnected"});
    EXPECT_GE(h.recorder.payloads("speech-detected").size(), 1u);
    EXPECT_FALSE(cloud_stt::is_cloud_stream_active());

    Answer stopped = h.call("stop_cloud_stt_stream");
    EXPECT_EQ(stopped.ok ? std::string("null") : stopped.error, "cloud STT stream closed");
    EXPECT_TRUE(h.call("stop_system_audio_capture").ok);
}
