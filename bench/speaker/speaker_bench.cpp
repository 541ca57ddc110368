// Figures for the speech capture path:
//  1. segmentation alone (target: at least 10,000x real time, beside a floor
//     that only copies and sums the energy of every sample), then with
//     levelling and WAV encoding (target: at least 2,000x real time), on one
//     core over an hour of audio at 48 kHz;
//  2. latency from the sample that completes the silence wait entering the
//     queue to "speech-detected";
//  3. CPU of the capture thread while idle-listening to a 48 kHz PulseAudio
//     sink, beside `parec` recording the same sink for the same time
//     (skipped without a server).
// QUORVEL_BENCH_SMALL=1 runs every part briefly (a check that it works; the
// figures mean little).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "app/app_context.h"
#include "platform/fake/fake_opener.h"
#include "platform/linux/pulse_loopback.h"
#include "platform/loopback.h"
#include "speaker/audio_processing.h"
#include "speaker/audio_state.h"
#include "speaker/segmenter.h"
#include "speaker/speaker.h"

using namespace quorvel;
using namespace quorvel::speaker;
using Clock = std::chrono::steady_clock;

namespace {

// Speech-like audio: bursts of modulated noise (phrases) between quiet gaps
// with a faint hiss, deterministic.
std::vector<float> synthetic_call(std::uint32_t rate, double seconds) {
    std::vector<float> out;
    out.reserve(static_cast<std::size_t>(rate * seconds));
    // A fixed seed gives the same audio on every run, so figures from different runs can be
    // compared.
    std::uint32_t s = 987654321u;
    // The 32-bit product wraps by design. Dropping 8 bits leaves 24, which a float holds exactly,
    // and dividing by 2^24 gives a value from 0 up to but not including 1.
    auto rnd = [&] {
        s = s * 1664525u + 1013904223u;
        return static_cast<float>(s >> 8) / 16777216.0f;
    };
    while (out.size() < rate * seconds) {
        // Phrases last 1.5 to 4.0 s and gaps 0.3 to 1.5 s. latency() relies on the lower bound of
        // the phrase.
        double phrase = 1.5 + 2.5 * rnd();
        double gap = 0.3 + 1.2 * rnd();
        for (std::size_t i = 0; i < static_cast<std::size_t>(phrase * rate); ++i) {
            // The envelope swings between 0.03 and 0.15 four times a second, one swing being
            // 12,000 samples at 48 kHz. Even its lowest point is 30 times the 0.001 of the hiss in
            // the gaps.
            float env = 0.15f * (0.6f + 0.4f * std::sin(static_cast<float>(i) * 6.2831853f * 4.0f / rate));
            out.push_back(env * (rnd() * 2 - 1));
        }
        for (std::size_t i = 0; i < static_cast<std::size_t>(gap * rate); ++i) out.push_back(0.001f * (rnd() * 2 - 1));
    }
    // The last phrase or gap usually runs past the end, so the surplus is cut to give exactly the
    // length asked for: 2,880,000 samples for 60 s at 48 kHz.
    out.resize(static_cast<std::size_t>(rate * seconds));
    return out;
}

// Does the full work on each finished utterance, whether it ended by silence or by the length cap,
// since both callbacks go through finish().
class LevelAndEncode : public SegmenterListener {
public:
    std::uint32_t rate;
    std::size_t utterances = 0, encoded_bytes = 0;
    explicit LevelAndEncode(std::uint32_t r) : rate(r) {}
    bool speech_start(std::uint64_t, std::uint64_t) override { return true; }
    bool loud_chunk(std::span<const float>) override { return true; }
    bool length_cap(std::uint64_t, std::span<const float> u) override { return finish(u); }
    bool discarded() override { return true; }
    bool endpoint(std::uint64_t, std::span<const float> u, std::uint64_t, std::uint64_t) override { return finish(u); }
    // Levels to an RMS of 0.1, then encodes. The result is dropped after its base64 length is
    // added, so memory doesn't grow over the hour.
    bool finish(std::span<const float> u) {
        auto levelled = normalize_rms(u, 0.1f);
        auto wav = encode_wav_base64(rate, levelled);
        ++utterances;
        encoded_bytes += wav.text.size();
        return true;
    }
};

// Only the exact value "1" counts; unset or any other text means a full run.
bool small_run() {
    const char* v = std::getenv("QUORVEL_BENCH_SMALL");
    return v != nullptr && std::string(v) == "1";
}

// Takes the segments and does nothing with them: segmentation alone.
struct DropSegments : SegmenterListener {
    std::size_t utterances = 0;
    bool speech_start(std::uint64_t, std::uint64_t) override { return true; }
    bool loud_chunk(std::span<const float>) override { return true; }
    // The comma operator counts the utterance and then returns true.
    bool length_cap(std::uint64_t, std::span<const float>) override { return ++utterances, true; }
    bool discarded() override { return true; }
    bool endpoint(std::uint64_t, std::span<const float>, std::uint64_t, std::uint64_t) override {
        return ++utterances, true;
    }
};

// Two passes over the same audio, each with its own segmenter and listener, so neither state nor
// counts carry over from the first to the second.
void throughput() {
    const std::uint32_t rate = 48000;
    const int minutes = small_run() ? 1 : 60;
    // Made once outside the timing and pushed again for each minute, so an hour of audio needs the
    // memory of one minute. The segmenter isn't reset between minutes, so it sees one continuous
    // stream.
    auto minute = synthetic_call(rate, 60.0);
    {
        DropSegments listener;
        Segmenter segmenter(VadConfig{}, rate, listener);
        auto t0 = Clock::now();
        for (int m = 0; m < minutes; ++m) segmenter.push(minute);
        double secs = std::chrono::duration<double>(Clock::now() - t0).count();
        // The floor beside it: one pass that only copies each sample into a
        // chunk and sums its energy in order, as the segmenter must at least.
        std::vector<float> chunk(static_cast<std::size_t>(VadConfig{}.hop_size));
        // Summing across all chunks and storing the total in a volatile below keeps the compiler
        // from removing the loop.
        float energy = 0.0f;
        auto f0 = Clock::now();
        for (int m = 0; m < minutes; ++m) {
            // Only whole chunks are taken; a remainder shorter than hop_size at the end of each
            // minute is left out of the floor.
            for (std::size_t i = 0; i + chunk.size() <= minute.size(); i += chunk.size()) {
                std::copy_n(minute.begin() + static_cast<std::ptrdiff_t>(i), chunk.size(), chunk.begin());
                float sum = 0.0f;
                for (float x : chunk) sum += x * x;
                energy += sum;
            }
        }
        double floor_secs = std::chrono::duration<double>(Clock::now() - f0).count();
        volatile float keep = energy;  // the sums are used
        (void)keep;
        // Times real time is audio seconds over elapsed seconds: 60 minutes in 0.36 s is 3600 /
        // 0.36 = 10,000x. The last figure divides the two times, so 1.00 would mean as fast as the
        // floor.
        std::printf("segmentation: %d min of 48 kHz audio in %.3f s on one core = %.0fx real time (%zu utterances); "
                    "floor (copy and energy only) %.0fx real time, segmentation takes %.2fx the floor's time\n",
                    minutes, secs, minutes * 60.0 / secs, listener.utterances, minutes * 60.0 / floor_secs,
                    secs / floor_secs);
    }
    // The listener's levelling and encoding happen while the segmenter is being fed, so their cost
    // falls inside this timing.
    LevelAndEncode listener(rate);
    Segmenter segmenter(VadConfig{}, rate, listener);
    auto t0 = Clock::now();
    for (int m = 0; m < minutes; ++m) segmenter.push(minute);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    std::printf("throughput: %d min of 48 kHz audio segmented, levelled and encoded in %.3f s on one core = %.0fx real "
                "time (%zu utterances, %.1f MB of base64)\n",
                minutes, secs, minutes * 60.0 / secs, listener.utterances, listener.encoded_bytes / 1e6);
}

// A backend that plays speech in real time, then delivers the whole silence
// wait in one packet and notes when it entered the queue.
class LatencyBackend : public platform::LoopbackBackend {
public:
    // speech and silence_samples must be set before capture starts. pushed_at_ns is atomic because
    // run_capture writes it while latency() reads it from the main thread.
    std::vector<float> speech;
    std::size_t silence_samples = 0;
    std::atomic<long long> pushed_at_ns{0};
    // Stays in the call until a stop is requested, as the capture would otherwise end before the
    // detection has been seen.
    void run_capture(const std::optional<std::string>&, platform::CaptureSink& sink) override {
        const std::uint32_t rate = 48000;
        sink.started(rate);
        const std::size_t packet = 480;
        auto start = Clock::now();
        for (std::size_t i = 0; i < speech.size(); i += packet) {
            // Each packet has a due time counted from the start, so a late wake-up doesn't delay
            // all later ones. A packet of 480 samples is 10 ms; the one at i = 4800 is due at
            // 100,000 us.
            std::this_thread::sleep_until(start + std::chrono::microseconds(i * 1'000'000 / rate));
            // The last packet may be short: 71,680 samples make 149 full packets and one of 160.
            sink.push(speech.data() + i, std::min(packet, speech.size() - i));
        }
        std::vector<float> quiet(silence_samples, 0.0f);
        // Gives the reader time to work through speech still in the queue, so that backlog isn't
        // counted as latency.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Taken after the silence buffer is built but before the push, so the figure includes the
        // push and not the allocation. It is also set before the event it is compared with can
        // fire.
        pushed_at_ns = Clock::now().time_since_epoch().count();
        sink.push(quiet.data(), quiet.size());
        while (!sink.stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    std::vector<platform::AudioDevice> output_devices() override { return {{"bench", "Bench", true}}; }
    std::vector<platform::AudioDevice> input_devices() override { return {}; }
    std::optional<std::uint32_t> default_output_rate() override { return 48000; }
};

// Each run builds its own runtime, context and backend, so no run starts with state left by the
// one before.
void latency() {
    std::vector<double> ms;
    auto speech = synthetic_call(48000, 1.5);  // starts with a phrase of at least 1.5 s
    // 70 * 1024 is 71,680 samples, just under the 72,000 of the shortest possible phrase, so the
    // clip holds no gap that could end the utterance early.
    speech.resize(70 * 1024);                   // whole chunks, so the silence packet completes the wait
    for (int run = 0, runs = small_run() ? 2 : 15; run < runs; ++run) {
        TaskRuntime runtime;
        // A host without windows, enough to build an AppContext; events are observed through the
        // sink instead.
        struct NoWindows : WindowHost {
            std::vector<std::string> labels() override { return {}; }
            bool exists(const std::string&) override { return false; }
            void create(const WindowOptions&) override {}
            void close(const std::string&) override {}
            bool is_visible(const std::string&) override { return false; }
            void show(const std::string&) override {}
            void hide(const std::string&) override {}
            void set_focus(const std::string&) override {}
            PhysicalPosition outer_position(const std::string&) override { return {}; }
            void set_outer_position(const std::string&, PhysicalPosition) override {}
            PhysicalSize outer_size(const std::string&) override { return {}; }
            void set_logical_size(const std::string&, int, int) override {}
            double scale_factor(const std::string&) override { return 1; }
            std::optional<MonitorInfo> current_monitor(const std::string&) override { return {}; }
            std::vector<MonitorInfo> monitors() override { return {}; }
            void set_always_on_top(const std::string&, bool) override {}
            void set_skip_taskbar(const std::string&, bool) override {}
            void set_ignore_cursor_events(const std::string&, bool) override {}
            void set_content_protected(const std::string&, bool) override {}
            void exit(int) override {}
        } host;
        AppContext ctx(runtime, host, AppPaths::under("/tmp/quorvel-speaker-bench"));
        auto backend = std::make_shared<LatencyBackend>();
        backend->speech = speech;
        // 14,336 samples, about 299 ms of silence, arrive in one push. The wait therefore passes
        // in audio time only, and what is measured is the processing after it.
        backend->silence_samples = 14 * 1024;
        std::atomic<long long> detected_ns{0};
        // Zero means nothing detected yet, so only the first detection of a run is kept. The time
        // is taken here, which keeps the polling interval below out of the result.
        ctx.events.set_window_sink([&](const std::string& e, const Json&) {
            if (e == "speech-detected" && detected_ns == 0) detected_ns = Clock::now().time_since_epoch().count();
        });
        // Puts the timed backend in place of a real audio device for the capture command called
        // below.
        ctx.state.manage<SpeakerPlatform>(SpeakerPlatform{backend, std::make_shared<platform::fake::FakeOpener>()});
        register_state(ctx);
        register_commands(ctx);
        auto started = ctx.commands.call("start_system_audio_capture", Json::object());
        if (!started.ok) std::printf("start failed: %s\n", started.error.c_str());
        // The speech alone takes about 1.5 s to play, so the deadline must stay well above that.
        auto until = Clock::now() + std::chrono::seconds(5);
        while (detected_ns == 0 && Clock::now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
        // Both stamps come from the same steady clock in nanoseconds: a difference of 2,500,000
        // gives 2.5 ms. A run without a detection adds nothing, so the printed count can be lower
        // than the number of runs.
        if (detected_ns != 0) ms.push_back((detected_ns - backend->pushed_at_ns) / 1e6);
        // The task is stopped and waited for here because the sink writes to detected_ns, a local
        // of this run.
        if (auto h = ctx.state.get<AudioState>().take_task()) {
            h->abort();
            h->join(5000);
        }
    }
    std::sort(ms.begin(), ms.end());
    if (ms.empty()) {
        std::printf("latency: no utterance detected\n");
        return;
    }
    // The middle element is the eighth of 15 sorted runs; with two runs it is the larger one.
    std::printf("latency beyond the silence wait (%zu runs, 1.5 s utterance at 48 kHz): p50 %.2f ms, max %.2f ms\n",
                ms.size(), ms[ms.size() / 2], ms.back());
}

// The kernel ids of this process's threads, as Linux lists them under /proc; the dot entries of
// the directory are skipped.
std::set<std::string> tasks() {
    std::set<std::string> out;
    if (DIR* d = opendir("/proc/self/task")) {
        while (auto* e = readdir(d))
            if (e->d_name[0] != '.') out.insert(e->d_name);
        closedir(d);
    }
    return out;
}

// Adds a thread's user and system time. It must be called while the thread is alive, since its
// entry under /proc goes away with it.
double thread_cpu_seconds(const std::string& tid) {
    std::ifstream in("/proc/self/task/" + tid + "/stat");
    std::string line;
    std::getline(in, line);
    // The thread name in parentheses may itself hold spaces or brackets, so counting starts after
    // the last closing one. What follows is field 3, which is why the loop begins at 3 and finds
    // user time at 14 and system time at 15.
    auto close = line.rfind(')');
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15; ++i) {
        rest >> field;
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    // The kernel counts in clock ticks: at 100 per second, 150 ticks are 1.5 s. Differences
    // smaller than one tick can't be seen, hence the long measuring time.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

void idle_cpu() {
    auto backend = std::make_shared<platform::PulseLoopbackBackend>("Quorvel bench");
    try {
        // The list isn't used; the call only finds out whether a server answers, since it throws
        // when none does.
        backend->output_devices();
    } catch (const platform::AudioPlatformError& e) {
        std::printf("idle CPU: skipped (no PulseAudio server: %s)\n", e.what());
        return;
    }
    std::string module;
    // A null sink gives both readers the same silent source at a known rate. pactl prints the new
    // module's index, which is kept for unloading it at the end.
    if (FILE* p = popen("pactl load-module module-null-sink sink_name=quorvel_bench_48k rate=48000 2>/dev/null", "r")) {
        char buf[64] = {0};
        if (std::fgets(buf, sizeof buf, p)) module = buf;
        pclose(p);
    }
    while (!module.empty() && (module.back() == '\n')) module.pop_back();
    // The capture thread is found by comparing thread lists from just before and just after
    // opening the input, so nothing else should start a thread in between.
    auto before = tasks();
    auto input = platform::SpeakerInput::open(backend, std::string("quorvel_bench_48k"));
    auto after = tasks();
    std::string capture_tid;
    for (const auto& t : after)
        if (!before.count(t)) capture_tid = t;
    const double seconds = small_run() ? 1.0 : 10.0;
    std::size_t samples = 0;
    auto t0 = Clock::now();
    double cpu0 = capture_tid.empty() ? 0 : thread_cpu_seconds(capture_tid);
    // Samples are taken out as they arrive, as a real listener would. The 50 ms limit lets the
    // loop check the time even when none come, and this thread's own CPU use isn't part of the
    // figure.
    while (Clock::now() - t0 < std::chrono::duration<double>(seconds)) {
        float s;
        if (input->wait_sample(s, std::chrono::milliseconds(50)) == platform::SpeakerInput::Poll::Sample) ++samples;
    }
    // Read before the input is stopped, while the thread still exists.
    double cpu = capture_tid.empty() ? 0 : thread_cpu_seconds(capture_tid) - cpu0;
    // CPU seconds over elapsed seconds: 0.05 s in 10 s prints as 0.50 %. If no capture thread was
    // found it prints 0.
    std::printf("idle CPU of the capture thread at %u Hz: %.2f %% of one core over %.0f s (%zu samples received)\n",
                input->sample_rate(), 100.0 * cpu / seconds, seconds, samples);
    input->stop();

    // The peer: parec recording the same sink to nowhere for as long.
    if (FILE* p = popen("parec --device=quorvel_bench_48k.monitor --rate=48000 --channels=2 --format=float32le "
                        ">/dev/null 2>&1 & echo $!",
                        "r")) {
        char buf[32] = {0};
        // The shell starts parec in the background and prints its process id. As parec's own
        // output goes to /dev/null, it doesn't hold this pipe open, and pclose waits only for the
        // shell.
        std::string pid = std::fgets(buf, sizeof buf, p) ? std::string(buf) : std::string();
        pclose(p);
        while (!pid.empty() && pid.back() == '\n') pid.pop_back();
        // Same fields as thread_cpu_seconds, but for the whole process, and with -1 when the entry
        // can't be read, which tells a parec that has exited from one that used no CPU.
        auto process_cpu = [&pid] {
            std::ifstream in("/proc/" + pid + "/stat");
            std::string line;
            std::getline(in, line);
            auto close = line.rfind(')');
            if (close == std::string::npos) return -1.0;
            std::istringstream rest(line.substr(close + 2));
            std::string field;
            unsigned long long ticks = 0;
            for (int i = 3; i <= 15 && rest >> field; ++i)
                if (i == 14 || i == 15) ticks += std::stoull(field);
            return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
        };
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // past its start-up
        const double p0 = pid.empty() ? -1 : process_cpu();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        // Both readings must succeed; if parec ends during the wait, this one is -1 and the
        // comparison is reported as not measured.
        const double p1 = pid.empty() ? -1 : process_cpu();
        if (!pid.empty()) std::system(("kill " + pid).c_str());
        if (p0 >= 0 && p1 >= 0) {
            // A peer that used less than one tick comes out as 0, so the ratio below is guarded
            // against dividing by it.
            const double peer = 100.0 * (p1 - p0) / seconds;
            std::printf("idle CPU of parec on the same sink: %.2f %% of one core (capture thread / parec = %.2f)\n", peer,
                        peer > 0 ? (100.0 * cpu / seconds) / peer : 0.0);
        } else {
            std::printf("idle CPU of parec: not measured (parec did not run)\n");
        }
    }
    // Unloaded last, after both the capture and parec have finished with the sink.
    if (!module.empty()) std::system(("pactl unload-module " + module).c_str());
}

}  // namespace

// Without an argument all three parts run in this order; with one, only the part of that name
// runs, and an unknown name runs none.
int main(int argc, char** argv) {
    std::string only = argc > 1 ? argv[1] : "";
    if (only.empty() || only == "throughput") throughput();
    if (only.empty() || only == "latency") latency();
    if (only.empty() || only == "idle") idle_cpu();
    return 0;
}
