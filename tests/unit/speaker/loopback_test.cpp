/*
 * Drives SpeakerInput through backends that need no sound hardware and checks what its reader
 * gets. ScriptedBackend pushes its packets in one burst and then idles, which lets the queue tests
 * count exact samples; the fake backend plays devices that fail, start slowly or fall silent. A
 * test fills in the backend first, hands it to SpeakerInput::open, and then reads with poll or
 * wait_sample. The last test repeats an overflow with the log open and reads the messages back
 * from disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "app_log/app_log.h"
#include "platform/fake/fake_loopback.h"
#include "platform/loopback.h"

using namespace quorvel::platform;
using Fake = fake::FakeLoopbackBackend;
using Poll = SpeakerInput::Poll;

namespace {

// A backend that pushes scripted packets and then waits to be stopped.
class ScriptedBackend : public LoopbackBackend {
public:
    // Must be filled before open, because run_capture reads it without a lock while the test
    // thread carries on.
    std::vector<std::vector<float>> packets;
    // The device id is ignored. The rate is announced before the first push, and the call then
    // stays in its loop until a stop is requested, so the stream is still open while a test
    // inspects the queue.
    void run_capture(const std::optional<std::string>&, CaptureSink& sink) override {
        sink.started(48000);
        for (const auto& p : packets) sink.push(p.data(), p.size());
        // Set only after the last push, so a test that sees true knows the whole script has
        // reached the sink.
        pushed = true;
        while (!sink.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::vector<AudioDevice> output_devices() override { return {}; }
    std::vector<AudioDevice> input_devices() override { return {}; }
    std::optional<std::uint32_t> default_output_rate() override { return 48000; }
    std::atomic<bool> pushed{false};
};

// Without this wait a test could look at the queue halfway through the script. It has no time
// limit and hangs if the backend never runs.
void wait_pushed(ScriptedBackend& b) {
    while (!b.pushed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

}  // namespace

TEST(LoopbackQueue, AFullQueueDropsTheOldestSamples) {
    auto backend = std::make_shared<ScriptedBackend>();
    std::vector<float> first(kLoopbackQueueCapacity);
    // Each sample holds its own index, so a value read back tells how many samples were dropped
    // before it.
    for (std::size_t i = 0; i < first.size(); ++i) first[i] = static_cast<float>(i);
    std::vector<float> more(480);
    // Numbering carries on from the first packet: together the two hold 0 to capacity + 479, and
    // the queue can keep only 480 onwards.
    for (std::size_t i = 0; i < more.size(); ++i) more[i] = static_cast<float>(kLoopbackQueueCapacity + i);
    backend->packets = {first, {}, more};  // the empty packet changes nothing
    auto input = SpeakerInput::open(backend, std::nullopt);
    ASSERT_EQ(input->init(), SpeakerInput::Init::Started);
    wait_pushed(*backend);
    EXPECT_EQ(input->queued(), kLoopbackQueueCapacity);
    float s = -1;
    ASSERT_EQ(input->poll(s), Poll::Sample);
    EXPECT_EQ(s, 480.0f);  // the 480 oldest were dropped
    // Samples come out in capture order, one at a time.
    ASSERT_EQ(input->poll(s), Poll::Sample);
    EXPECT_EQ(s, 481.0f);
    // Once stopped, queued samples are no longer handed out.
    input->stop();
    EXPECT_EQ(input->poll(s), Poll::Ended);
    EXPECT_EQ(input->wait_sample(s, std::chrono::milliseconds(10)), Poll::Ended);
}

TEST(LoopbackQueue, AnOversizedPacketKeepsItsNewestSamples) {
    auto backend = std::make_shared<ScriptedBackend>();
    std::vector<float> huge(kLoopbackQueueCapacity + 1000);
    for (std::size_t i = 0; i < huge.size(); ++i) huge[i] = static_cast<float>(i);
    // The two negative samples are queued first. The huge packet is 1000 over capacity, so both
    // they and its values 0 to 999 must go, leaving 1000 at the front.
    backend->packets = {{-1.0f, -2.0f}, huge};
    auto input = SpeakerInput::open(backend, std::nullopt);
    wait_pushed(*backend);
    float s;
    ASSERT_EQ(input->poll(s), Poll::Sample);
    EXPECT_EQ(s, 1000.0f);
    EXPECT_EQ(input->queued(), kLoopbackQueueCapacity - 1);
}

TEST(LoopbackInput, InitFailureReportsAt44100AndEndsWithoutSamples) {
    Fake::Config c;
    c.init_error = "Connection refused";
    // Samples are configured although the start fails, which shows that none of them leak out to
    // the reader.
    c.samples.assign(100, 0.5f);
    auto input = SpeakerInput::open(std::make_shared<Fake>(c), std::nullopt);
    EXPECT_EQ(input->init(), SpeakerInput::Init::Failed);
    EXPECT_EQ(input->init_error(), "Connection refused");
    EXPECT_EQ(input->sample_rate(), 44100u);
    float s;
    // Ended, not Pending: the reader learns that no sample will ever come.
    EXPECT_EQ(input->wait_sample(s, std::chrono::milliseconds(500)), Poll::Ended);
}

TEST(LoopbackInput, ATimedOutStartReports44100AndStopsPromptly) {
    Fake::Config c;
    c.init_delay = std::chrono::seconds(30);
    // The start would take 30 seconds but only 100 ms are allowed, so init reports the timeout
    // while the backend is still starting.
    auto input = SpeakerInput::open(std::make_shared<Fake>(c), std::nullopt, std::chrono::milliseconds(100));
    EXPECT_EQ(input->init(), SpeakerInput::Init::TimedOut);
    EXPECT_EQ(input->sample_rate(), 44100u);
    auto t0 = std::chrono::steady_clock::now();
    input->stop();
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
}

TEST(LoopbackInput, ASilentDeviceTimesOutAndEndsTheStream) {
    Fake::Config c;
    c.samples.assign(10, 0.1f);
    c.after = Fake::AfterData::Stall;
    // Much shorter than the 2 second wait below, so the stream ends through this timeout before a
    // wait can give up with Pending.
    c.no_data_timeout = std::chrono::milliseconds(200);
    auto input = SpeakerInput::open(std::make_shared<Fake>(c), std::nullopt);
    ASSERT_EQ(input->init(), SpeakerInput::Init::Started);
    float s;
    int samples = 0;
    Poll r;
    while ((r = input->wait_sample(s, std::chrono::seconds(2))) == Poll::Sample) ++samples;
    EXPECT_EQ(r, Poll::Ended);
    EXPECT_EQ(samples, 10);
}

TEST(LoopbackInput, AStopTokenEndsAWaitAtOnce) {
    Fake::Config c;
    c.after = Fake::AfterData::Stall;
    // Both this and the 10 second wait are far longer than the 2 second limit checked below, so
    // only the stop token can explain a quick return.
    c.no_data_timeout = std::chrono::seconds(60);
    auto input = SpeakerInput::open(std::make_shared<Fake>(c), std::nullopt);
    std::stop_source stop;
    std::thread t([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        stop.request_stop();
    });
    auto t0 = std::chrono::steady_clock::now();
    float s;
    // Pending, not Ended: the token cancels this one wait and leaves the stream itself open.
    EXPECT_EQ(input->wait_sample(s, std::chrono::seconds(10), stop.get_token()), Poll::Pending);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
    t.join();
}

TEST(LoopbackLog, LinesCarryTheLoopbackTarget) {
    namespace fs = std::filesystem;
    // The process id keeps parallel runs apart, and remove_all clears leftovers of an earlier run
    // with the same id.
    const fs::path dir = fs::temp_directory_path() / ("quorvel-loopback-log-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    quorvel::app_log::init(dir);
    {
        auto backend = std::make_shared<ScriptedBackend>();
        // One full queue plus 480 samples gives the count of 480 expected in the log line.
        backend->packets = {std::vector<float>(kLoopbackQueueCapacity), std::vector<float>(480)};
        auto input = SpeakerInput::open(backend, std::nullopt);
        wait_pushed(*backend);
        input->stop();

        Fake::Config c;
        c.outputs = {{"speakers", "Speakers", true}};
        auto fake = std::make_shared<Fake>(c);
        // The only output has the id "speakers", so this id matches nothing and the lookup failure
        // is logged.
        auto other = SpeakerInput::open(fake, std::string("Default"));
        other->stop();
    }
    // Both inputs are gone by now, and the log is shut down before its file is read.
    quorvel::app_log::shutdown();
    std::ifstream in(dir / "quorvel.log");
    std::stringstream text;
    text << in.rdbuf();
    // Removed before the checks, which work on the text already read, so a failed check leaves no
    // directory behind.
    fs::remove_all(dir);
    EXPECT_NE(text.str().find("[quorvel_lib::speaker::loopback][ERROR] Audio buffer overflow - dropped 480 samples\n"),
              std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("[quorvel_lib::speaker::loopback][ERROR] [find_device_by_id] No matching device found "
                              "for ID: Default\n"),
              std::string::npos)
        << text.str();
}
