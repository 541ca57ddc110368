// Screenshot encoder: a desktop-like 3840 x 2160 image to its final text,
// every attempt of the ladder timed, and the resampler beside ImageMagick's
// Lanczos resize of the same image to the same sizes, measured in the same run.
// QUORVEL_BENCH_SMALL=1: one run of each and two sizes, a check that it works.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "bench_helpers.h"
#include "capture/encoder.h"

namespace {

using quorvel::capture::EncodeAttempt;
using quorvel::capture::EncoderOptions;
using quorvel::capture::ImageSize;
using quorvel::capture::RgbaImage;
using quorvel::bench::Clock;
using quorvel::bench::median;
using quorvel::bench::ms_since;
using quorvel::bench::ratio;
using quorvel::bench::small_run;

// ---- a desktop-like picture ----

struct Painter {
    // Borrowed, so the image must outlive the painter. Only fill clips to its edges; text and
    // photo write wherever they are told, so their rectangles must lie inside the image.
    RgbaImage& img;
    void fill(int x0, int y0, int w, int h, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        // The image's size is cast to int so that a negative start compares correctly and is cut
        // to 0 instead of turning into a huge unsigned number.
        for (int y = std::max(0, y0); y < std::min<int>(img.height, y0 + h); ++y)
            for (int x = std::max(0, x0); x < std::min<int>(img.width, x0 + w); ++x) {
                auto* p = img.row(y) + 4 * x;
                p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
            }
    }
    // Lines of "words": glyph-sized marks with soft edges, like rendered text.
    void text(std::mt19937& rng, int x0, int y0, int w, int h, int line, std::array<std::uint8_t, 3> ink,
              std::array<std::uint8_t, 3> paper, bool coloured = false) {
        std::uniform_int_distribution<int> word(2, 9), gap(1, 3), indent(0, 6), glyph_h(7, 11);
        const std::array<std::array<std::uint8_t, 3>, 4> syntax = {{{86, 156, 214}, {206, 145, 120}, {78, 201, 176}, {220, 220, 170}}};
        // A line is drawn only if its full height fits. The taskbar's text, 40 high with lines of
        // 22, gets one: 6 + 22 is below 40, but 28 + 22 is not.
        for (int ly = y0 + 6; ly + line < y0 + h; ly += line) {
            int x = x0 + 8 + indent(rng) * 7;
            // Each line ends at a random place, up to a third of the width short of the 40-pixel
            // margin. For a width of 500 that is 294 to 460 pixels from the left edge. The margin
            // also leaves room for the last glyph, which may start just before the end.
            const int end = x0 + w - 40 - static_cast<int>(rng() % (w / 3 + 1));
            while (x < end) {
                const int letters = word(rng);
                auto colour = coloured ? syntax[rng() % syntax.size()] : ink;
                // Glyphs are 5 pixels wide on a 7-pixel pitch, which leaves 2 pixels between
                // letters. A word that reaches the end of the line is cut there.
                for (int l = 0; l < letters && x < end; ++l, x += 7) {
                    const int gh = glyph_h(rng);
                    for (int gy = 0; gy < gh; ++gy)
                        for (int gx = 0; gx < 5; ++gx) {
                            // About one pixel in four stays as paper, so glyphs differ from each
                            // other and do not compress like repeated solid blocks.
                            if ((rng() & 3) == 0) continue;
                            const float a = (gx == 0 || gx == 4 || gy == 0) ? 0.45f : 0.95f;
                            // Shorter glyphs start lower, so all of them end on the same row: a
                            // height of 7 starts at row 4, a height of 11 at row 0, and both end
                            // at row 10.
                            auto* p = img.row(ly + (11 - gh) + gy) + 4 * (x + gx);
                            // The blend starts from the paper argument, not from the pixel
                            // underneath, so the caller must pass the colour it filled with. Ink
                            // 30 on paper 255 gives 153 at a soft edge and 41 inside. Alpha is
                            // left as it was, so the area must already be opaque.
                            for (int c = 0; c < 3; ++c)
                                p[c] = static_cast<std::uint8_t>(paper[c] + a * (colour[c] - paper[c]));
                        }
                }
                x += gap(rng) * 7;
            }
        }
    }
    // A photo-like area: smooth value noise in a few octaves.
    void photo(std::mt19937& rng, int x0, int y0, int w, int h) {
        // Nine points a side make eight cells; the ninth point is the far edge that the last cell
        // needs for its interpolation.
        const int grid = 9;
        std::vector<float> lattice(static_cast<std::size_t>(grid * grid * 3 * 4));
        for (auto& v : lattice) v = std::uniform_real_distribution<float>(0, 1)(rng);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                float rgb[3] = {0, 0, 0};
                // The octaves weigh 0.55, 0.275, 0.1375 and 0.06875, together just over 1, so a
                // colour stays near the 0 to 1 range before it is scaled.
                float amp = 0.55f;
                for (int octave = 0; octave < 4; ++octave, amp *= 0.5f) {
                    const float fx = x * (grid - 1) * (1 << octave) / float(w);
                    const float fy = y * (grid - 1) * (1 << octave) / float(h);
                    // Finer octaves have 16, 32 and 64 cells across but still only nine points, so
                    // the cell number wraps at 8: cell 10 uses cell 2. This keeps ix + 1 and iy +
                    // 1 at 8 or less, inside the lattice.
                    const int ix = int(fx) % (grid - 1), iy = int(fy) % (grid - 1);
                    const float tx = fx - std::floor(fx), ty = fy - std::floor(fy);
                    for (int c = 0; c < 3; ++c) {
                        // Values are ordered by octave, row, column and channel. The largest
                        // index, for octave 3, row 8, column 8 and channel 2, is 971, the last of
                        // the 972 floats.
                        auto at = [&](int gx, int gy) { return lattice[((octave * grid + gy) * grid + gx) * 3 + c]; };
                        const float top = at(ix, iy) * (1 - tx) + at(ix + 1, iy) * tx;
                        const float bottom = at(ix, iy + 1) * (1 - tx) + at(ix + 1, iy + 1) * tx;
                        rgb[c] += amp * (top * (1 - ty) + bottom * ty);
                    }
                }
                auto* p = img.row(y0 + y) + 4 * (x0 + x);
                for (int c = 0; c < 3; ++c)
                    p[c] = static_cast<std::uint8_t>(std::clamp(rgb[c] * 230.f + float(rng() % 7), 0.f, 255.f));
                p[3] = 255;
            }
    }
    void window(std::mt19937& rng, int x, int y, int w, int h, bool dark) {
        // One pixel larger on every side than the window; the fills that follow cover all but the
        // rim, which remains as the border.
        fill(x - 1, y - 1, w + 2, h + 2, 90, 90, 96);
        fill(x, y, w, 34, dark ? 50 : 232, dark ? 50 : 232, dark ? 56 : 236);
        text(rng, x + 60, y + 2, w / 3, 30, 30, dark ? std::array<std::uint8_t, 3>{220, 220, 220} : std::array<std::uint8_t, 3>{40, 40, 40},
             dark ? std::array<std::uint8_t, 3>{50, 50, 56} : std::array<std::uint8_t, 3>{232, 232, 236});
        const std::array<std::uint8_t, 3> paper = dark ? std::array<std::uint8_t, 3>{30, 30, 30} : std::array<std::uint8_t, 3>{255, 255, 255};
        fill(x, y + 34, w, h - 34, paper[0], paper[1], paper[2]);
        if (dark) {
            // The side bar goes over the left 240 pixels of the body, and its text is given the
            // bar's colour as paper so that the soft edges match.
            fill(x, y + 34, 240, h - 34, 37, 37, 38);
            text(rng, x, y + 40, 240, h - 50, 22, {200, 200, 200}, {37, 37, 38});
            text(rng, x + 250, y + 40, w - 260, h - 50, 19, {212, 212, 212}, paper, true);
        } else {
            text(rng, x + 20, y + 50, w - 40, h - 60, 21, {30, 30, 30}, paper);
        }
    }
};

RgbaImage desktop_picture() {
    RgbaImage img(3840, 2160);
    // The seed is fixed so that runs of the same build encode the same picture and their figures
    // can be compared. All painting draws from this one generator, so adding or reordering a step
    // changes everything painted after it.
    std::mt19937 rng(20240607);
    Painter p{img};
    // Painted back to front, as later steps cover earlier ones. The wallpaper comes first and
    // spans the whole image, which also makes every pixel opaque.
    p.photo(rng, 0, 0, 3840, 2160);  // wallpaper
    p.window(rng, 120, 90, 2000, 1500, true);    // code editor
    p.window(rng, 1900, 300, 1700, 1300, false);  // browser with an article
    p.photo(rng, 2000, 700, 1400, 700);           // a picture inside the page
    p.window(rng, 600, 1250, 1300, 760, false);   // chat window
    p.fill(0, 2100, 3840, 60, 28, 28, 32);        // taskbar
    p.text(rng, 3300, 2110, 500, 40, 22, {230, 230, 230}, {28, 28, 32});
    return img;
}

// ---- ImageMagick beside the resampler ----

bool write_pam(const std::filesystem::path& path, const RgbaImage& img) {
    std::ofstream out(path, std::ios::binary);
    out << "P7\nWIDTH " << img.width << "\nHEIGHT " << img.height << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    out.write(reinterpret_cast<const char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
    return static_cast<bool>(out);
}

// Gives nothing for a file that cannot be opened, has a depth other than 4 or ends before its last
// pixel. A missing file needs no check of its own: no word is read, so the depth stays 0.
std::optional<RgbaImage> read_pam(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string word;
    std::uint32_t w = 0, h = 0, depth = 0;
    // The header is read word by word, so keys without a branch here, and their values, simply
    // pass by as unknown words.
    while (in >> word && word != "ENDHDR") {
        if (word == "WIDTH") in >> w;
        else if (word == "HEIGHT") in >> h;
        else if (word == "DEPTH") in >> depth;
    }
    // Takes the one newline after ENDHDR; left in place, it would become the first pixel byte and
    // shift all the others.
    in.get();
    if (depth != 4 || w == 0) return std::nullopt;
    RgbaImage img(w, h);
    in.read(reinterpret_cast<char*>(img.pixels.data()), static_cast<std::streamsize>(img.pixels.size()));
    if (!in) return std::nullopt;
    return img;
}

// Runs ImageMagick's convert; milliseconds of wall time, or a negative number on failure.
double run_convert(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::string program = "convert";
    argv.push_back(program.data());
    // execvp wants writable char pointers, so the arguments are copied first. The copy is complete
    // before any pointer is taken, as growing it later could move the strings, and the list must
    // end with a null pointer.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        execvp("convert", argv.data());
        // _exit ends the child without flushing the stdio buffers it inherited, which would print
        // the parent's pending output twice. 127 is the shell's code for a command that was not
        // found.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double ms = ms_since(start);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ms : -1;
}

void print_attempt(const EncodeAttempt& a) {
    std::printf("  %-4s %4u -> %4ux%-4u", a.format == EncodeAttempt::Format::Png ? "PNG" : "JPEG", a.target, a.size.width,
                a.size.height);
    // Only JPEG has a quality; the four spaces printed for PNG are as wide as " q85", so the
    // columns stay aligned.
    if (a.format == EncodeAttempt::Format::Jpeg) std::printf(" q%-2d", a.quality);
    else std::printf("    ");
    if (a.skipped) {
        std::printf("  skipped (same as an earlier attempt)\n");
        return;
    }
    std::printf("  resample %7.1f ms  encode %7.1f ms  base64 %5.1f ms  %9zu chars  %s\n", a.resample_ms, a.encode_ms,
                a.base64_ms, a.base64_length, a.accepted ? "accepted" : "over the limit");
}

struct LadderRun {
    std::vector<EncodeAttempt> attempts;
    double total_ms = 0;
    bool ok = false;
    std::size_t length = 0;
};

LadderRun run_ladder(const RgbaImage& img, std::size_t limit) {
    LadderRun run;
    EncoderOptions options;
    options.limit = limit;
    // Attempts are kept in the order the encoder reports them. Storing them falls inside the timed
    // span, a small cost beside the encoding.
    options.on_attempt = [&](const EncodeAttempt& a) { run.attempts.push_back(a); };
    const auto start = Clock::now();
    auto result = quorvel::capture::encode_screenshot_for_ai(img, options);
    run.total_ms = ms_since(start);
    run.ok = result.ok;
    run.length = result.text.size();
    return run;
}

void report_ladder(const char* title, const RgbaImage& img, std::size_t limit) {
    // The fastest of three runs, as printed; the attempts of that run.
    LadderRun best;
    for (int i = 0, runs = small_run() ? 1 : 3; i < runs; ++i) {
        LadderRun run = run_ladder(img, limit);
        // The first run is always taken, because the empty best has a total of 0 that no real run
        // could beat.
        if (i == 0 || run.total_ms < best.total_ms) best = std::move(run);
    }
    std::printf("\n%s (limit %zu characters): %s, %zu characters\n", title, limit,
                best.ok ? "encoded" : "too large", best.length);
    double resample = 0, encode = 0, base64 = 0;
    for (const auto& a : best.attempts) {
        print_attempt(a);
        resample += a.resample_ms, encode += a.encode_ms, base64 += a.base64_ms;
    }
    // The shares are of the three timed phases together, not of the total, so they add up to 100%
    // and leave out other work in the encoder.
    const double sum = resample + encode + base64;
    std::printf("  total %.1f ms over %zu attempts: resampling %.0f%%, deflate/JPEG %.0f%%, base64 %.0f%%\n",
                best.total_ms, best.attempts.size(), 100 * resample / sum, 100 * encode / sum, 100 * base64 / sum);
}

}  // namespace

int main() {
    std::printf("Screenshot encoder benchmark (3840 x 2160 desktop-like picture)\n");
    const auto t0 = Clock::now();
    const RgbaImage img = desktop_picture();
    std::printf("picture painted in %.0f ms\n", ms_since(t0));

    report_ladder("Real limit", img, quorvel::capture::kScreenshotSizeLimit);
    // No encoded picture fits in one character, so no attempt is accepted early and the ladder
    // runs to its end.
    report_ladder("Whole ladder (nothing fits)", img, 1);

    // The resampler beside ImageMagick's Lanczos filter, same picture, same sizes.
    const auto dir = std::filesystem::temp_directory_path() / ("quorvel-capture-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const auto in = dir / "in.pam";
    const auto out = dir / "out.pam";
    write_pam(in, img);
    // A plain conversion shows whether convert can be run and handles the file. The comparison is
    // optional, so the program still ends with 0 when it cannot.
    if (run_convert({in.string(), out.string()}) < 0) {
        std::printf("\nImageMagick's convert is not available: no comparison (apt-get install imagemagick)\n");
        std::filesystem::remove_all(dir);
        return 0;
    }
    const int runs = small_run() ? 1 : 3;
    std::printf("\nResampling beside ImageMagick (convert -filter Lanczos -resize WxH!), median of %d, ms\n", runs);
    std::printf("  ImageMagick's time is its run with the resize less its run without (reading and writing the file)\n");
    std::printf("  %-10s %9s %9s %9s %8s %8s %9s\n", "size", "ours", "IM", "IM 1 thr", "ratio", "ratio 1t", "mean |d|");
    double ours_sum = 0, im_sum = 0, im1_sum = 0;
    const std::vector<std::uint32_t> targets =
        small_run() ? std::vector<std::uint32_t>{1920u, 800u} : std::vector<std::uint32_t>{2560u, 1920u, 1600u, 1280u, 1024u, 800u};
    for (std::uint32_t target : targets) {
        const ImageSize size = quorvel::capture::candidate_size(img.width, img.height, target);
        std::vector<double> ours, im, im1, base, base1;
        // Declared outside the loop so that the last run's image is still there to be compared
        // with ImageMagick's.
        RgbaImage mine;
        for (int i = 0; i < runs; ++i) {
            auto start = Clock::now();
            mine = quorvel::capture::resample_lanczos3(img, size);
            ours.push_back(ms_since(start));
            // The "!" makes ImageMagick use exactly this size instead of fitting the picture
            // inside it, so both results have the same number of pixels.
            const std::string geometry = std::to_string(size.width) + "x" + std::to_string(size.height) + "!";
            // Reading and writing the file is timed in every round, with all threads and with one,
            // so each resize has a baseline taken under the same conditions.
            base.push_back(run_convert({in.string(), out.string()}));
            base1.push_back(run_convert({"-limit", "thread", "1", in.string(), out.string()}));
            im1.push_back(run_convert({"-limit", "thread", "1", in.string(), "-filter", "Lanczos", "-resize", geometry,
                                       out.string()}));
            // This has to stay the last conversion of the round: all of them write the same output
            // file, and the comparison below reads what is left there.
            im.push_back(run_convert({in.string(), "-filter", "Lanczos", "-resize", geometry, out.string()}));
        }
        // The baseline is taken off the medians: a resize run of 900 ms beside a plain one of 250
        // ms counts as 650 ms of resampling.
        const double o = median(ours), m = median(im) - median(base), m1 = median(im1) - median(base1);
        double diff = 0;
        // The sizes must match because the loop uses one index for both images. The mean is taken
        // over all four channels, alpha included.
        if (auto theirs = read_pam(out); theirs && theirs->pixels.size() == mine.pixels.size()) {
            for (std::size_t i = 0; i < mine.pixels.size(); ++i) diff += std::abs(int(mine.pixels[i]) - int(theirs->pixels[i]));
            diff /= static_cast<double>(mine.pixels.size());
        }
        ours_sum += o, im_sum += m, im1_sum += m1;
        std::printf("  %4ux%-5u %9.1f %9.1f %9.1f %8s %8s %9.2f\n", size.width, size.height, o, m, m1,
                    ratio(o, m).c_str(), ratio(o, m1).c_str(),
                    diff);
    }
    // The last row divides the summed times instead of averaging the ratios, so the sizes that
    // take longest weigh the most.
    std::printf("  %-10s %9.1f %9.1f %9.1f %8s %8s\n", "all", ours_sum, im_sum, im1_sum, ratio(ours_sum, im_sum).c_str(),
                ratio(ours_sum, im1_sum).c_str());
    std::printf("  ratio = ours / ImageMagick (aim: at or below 1.0); mean |d| = mean absolute difference per channel\n");
    std::filesystem::remove_all(dir);
    return 0;
}
