/*
 * Makes speech samples with external tools, places them on timelines whose clip positions are
 * known, and decodes WAV payloads for checking. Generated audio is cached as raw floats in a
 * scratch folder, so later requests in the same process just read the file. The speech makers
 * return an empty vector when their command fails, and callers are expected to test for that and
 * skip. Timeline keeps samples and clip positions in step, which lets a test compare detected
 * boundaries with the real ones.
 */
#pragma once
// Spoken test audio made with espeak-ng and sox at test time, plus helpers
// to build timelines with known silences and to read back WAV payloads.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace quorvel::speaker::testing {

// A per-process scratch folder, removed when the test process exits.
inline std::filesystem::path fixture_dir() {
    struct Scratch {
        std::filesystem::path dir;
        Scratch() {
            // The process id keeps test programs that run at the same time out of each other's
            // files.
            dir = std::filesystem::temp_directory_path() / ("quorvel-speaker-fixtures-" + std::to_string(::getpid()));
            std::filesystem::create_directories(dir);
        }
        ~Scratch() {
            // With an error code remove_all reports a failure instead of throwing, which matters
            // in a destructor that runs at process exit.
            std::error_code ec;
            std::filesystem::remove_all(dir, ec);
        }
    };
    static Scratch scratch;
    return scratch.dir;
}

inline std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) {
        // A single quote can't be escaped inside single quotes, so the string is closed, an
        // escaped quote added, and the string reopened: it's becomes 'it'\''s'.
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

// espeak-ng's voice, resampled to `rate` mono float, with leading and
// trailing silence trimmed (below 2 % of full scale) so the clip starts and
// ends with speech. Empty when the tools are missing.
inline std::vector<float> spoken(const std::string& text, std::uint32_t rate, const std::string& name) {
    auto dir = fixture_dir();
    auto wav = dir / (name + ".wav");
    // The cache key is name and rate, not the text. Two different texts under one name would both
    // get the audio made first, so each name must stay with one text.
    auto raw = dir / (name + "-" + std::to_string(rate) + ".raw");
    if (!std::filesystem::exists(raw)) {
        // sox's silence effect trims from the front, so the clip is reversed to trim its end and
        // then reversed back. The && skips sox when espeak-ng fails.
        std::string cmd = "espeak-ng -w " + shell_quote(wav.string()) + " " + shell_quote(text) + " >/dev/null 2>&1 && sox " +
                          shell_quote(wav.string()) + " -t raw -r " + std::to_string(rate) +
                          " -e floating-point -b 32 -c 1 " + shell_quote(raw.string()) +
                          " silence 1 0.005 2% reverse silence 1 0.005 2% reverse >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    std::ifstream in(raw, std::ios::binary);
    // The raw file has no header, just 32-bit floats, so its size divided by 4 is the number of
    // samples.
    std::vector<float> out(std::filesystem::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

// The five-question track of the speech benchmark in one of its conditions
// ("clean", "noise", "music", "quiet"; tests/support/speech_track.sh) at
// `rate` mono float. Empty when espeak-ng or sox is missing.
inline std::vector<float> speech_track(const std::string& condition, std::uint32_t rate) {
    auto dir = fixture_dir();
    auto wav = dir / ("track-" + condition + ".wav");
    // The condition and rate together name the cached file, so each pair is made once per process.
    auto raw = dir / ("track-" + condition + "-" + std::to_string(rate) + ".raw");
    if (!std::filesystem::exists(raw)) {
        std::string cmd = shell_quote(QUORVEL_SPEECH_TRACK) + " " + shell_quote(condition) + " " +
                          shell_quote(wav.string()) + " >/dev/null 2>&1 && sox " + shell_quote(wav.string()) +
                          " -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 1 " +
                          shell_quote(raw.string()) + " >/dev/null 2>&1";
        if (std::system(cmd.c_str()) != 0) return {};
    }
    std::ifstream in(raw, std::ios::binary);
    std::vector<float> out(std::filesystem::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(out.data()), static_cast<std::streamsize>(out.size() * sizeof(float)));
    return out;
}

// Writes `samples` as a 16-bit WAV file (for paplay).
inline bool write_wav_file(const std::filesystem::path& path, const std::vector<float>& samples, std::uint32_t rate) {
    auto raw = path;
    raw += ".raw";
    {
        // The inner block closes the stream, and so flushes it, before sox reads the file.
        std::ofstream out(raw, std::ios::binary);
        out.write(reinterpret_cast<const char*>(samples.data()), static_cast<std::streamsize>(samples.size() * 4));
    }
    std::string cmd = "sox -t raw -r " + std::to_string(rate) + " -e floating-point -b 32 -c 1 " +
                      shell_quote(raw.string()) + " -b 16 " + shell_quote(path.string()) + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// A timeline of clips and silences with the position of every clip.
struct Timeline {
    std::uint32_t rate;
    std::vector<float> samples;
    // Positions are sample indexes into `samples`; begin is included and end is not.
    struct Span {
        std::string label;
        std::size_t begin;
        std::size_t end;
    };
    std::vector<Span> clips;
    std::uint32_t noise_state = 12345;
    float noise_amplitude = 0.0f;  // uniform noise added to silences

    explicit Timeline(std::uint32_t r) : rate(r) {}

    float noise() {
        // The state advances even at amplitude zero, so a given sample index gets the same noise
        // pattern whatever the amplitude.
        noise_state = noise_state * 1664525u + 1013904223u;
        float u = static_cast<float>(noise_state >> 8) / 16777216.0f;  // [0, 1)
        return (u * 2.0f - 1.0f) * noise_amplitude;
    }
    Timeline& silence(double seconds) {
        // Fractions of a sample are dropped: 0.35 s at 16 kHz is 5,600 samples.
        auto n = static_cast<std::size_t>(seconds * rate);
        for (std::size_t i = 0; i < n; ++i) samples.push_back(noise());
        return *this;
    }
    Timeline& clip(const std::string& label, const std::vector<float>& audio, float gain = 1.0f) {
        // Must come before the samples are added, since the current size is the clip's start.
        // Noise is mixed into clips as well as silences, and gain does not scale it.
        clips.push_back({label, samples.size(), samples.size() + audio.size()});
        for (float x : audio) samples.push_back(x * gain + noise());
        return *this;
    }
    // Returns the first clip with this label. The reference becomes invalid when a later clip()
    // makes the vector grow.
    const Span& at(const std::string& label) const {
        for (const auto& c : clips)
            if (c.label == label) return c;
        throw std::runtime_error("no clip " + label);
    }
};

// A decoded WAV payload.
struct Wav {
    std::string riff, wave, fmt, data;
    std::uint32_t riff_size = 0, fmt_size = 0, rate = 0, byte_rate = 0, data_size = 0;
    std::uint16_t format = 0, channels = 0, block_align = 0, bits = 0;
    std::vector<std::int16_t> samples;
    std::size_t byte_count = 0;
};

inline std::vector<std::uint8_t> base64_decode(const std::string& text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = value(c);
        if (v < 0) throw std::runtime_error("bad base64");
        // Each character adds 6 bits, and a byte is taken out once 8 are there. For "TQ==", T is
        // 19 and Q is 16, giving 1232 in 12 bits; shifted right by 4 that is 77, the letter M.
        // Bits already used move up and drop off the top or are cut by the cast to a byte.
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

// Expects the plain 44-byte header with the data chunk at offset 36 and reads its fields from
// fixed offsets. It does not judge them; the tests compare the values they care about.
inline Wav decode_wav(const std::string& base64) {
    auto b = base64_decode(base64);
    if (b.size() < 44) throw std::runtime_error("short WAV");
    auto u16 = [&](std::size_t o) { return static_cast<std::uint16_t>(b[o] | (b[o + 1] << 8)); };
    auto u32 = [&](std::size_t o) {
        // The top byte is widened to unsigned first, because as an int its high bit would be
        // shifted into the sign.
        return static_cast<std::uint32_t>(b[o] | (b[o + 1] << 8) | (b[o + 2] << 16) | (std::uint32_t{b[o + 3]} << 24));
    };
    Wav w;
    w.byte_count = b.size();
    w.riff.assign(b.begin(), b.begin() + 4);
    w.riff_size = u32(4);
    w.wave.assign(b.begin() + 8, b.begin() + 12);
    w.fmt.assign(b.begin() + 12, b.begin() + 16);
    w.fmt_size = u32(16);
    w.format = u16(20);
    w.channels = u16(22);
    w.rate = u32(24);
    w.byte_rate = u32(28);
    w.block_align = u16(32);
    w.bits = u16(34);
    w.data.assign(b.begin() + 36, b.begin() + 40);
    w.data_size = u32(40);
    // Reads to the end of the payload rather than to data_size, and leaves out a single odd byte
    // at the end.
    for (std::size_t o = 44; o + 1 < b.size(); o += 2) w.samples.push_back(static_cast<std::int16_t>(u16(o)));
    return w;
}

}  // namespace quorvel::speaker::testing
