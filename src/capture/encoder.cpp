/*
 * Turns a screenshot into base64 text that fits a character limit, trying sizes and formats in a
 * fixed order until one fits. Each PNG size comes first, then each JPEG size at falling qualities;
 * a candidate is encoded into memory and judged by its computed base64 length before any text is
 * built. The image libraries report fatal errors by jumping back into the encode function that
 * called them, which then returns the message. Such a failure ends the search, while a result that
 * is too long only moves it on.
 */
#include "capture/encoder.h"

// libjpeg's header needs the standard C declarations first.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>
#include <zlib.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace quorvel::capture {

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ---- PNG ----

struct PngSink {
    // Points to the vector of encode_png's caller. One sink serves as both the I/O pointer and the
    // error pointer, which is how the callbacks find it.
    std::vector<std::uint8_t>* out;
    std::string warning;
    // A fixed array, so noting an error allocates nothing; a message is cut to 199 characters and
    // the closing zero.
    char error[200];
};

void png_write_bytes(png_structp png, png_bytep data, png_size_t length) {
    auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
    try {
        // libpng delivers the file in pieces, in order, so appending them builds it.
        sink->out->insert(sink->out->end(), data, data + length);
    } catch (const std::bad_alloc&) {
        png_error(png, "out of memory");
    }
}

// Memory needs no flushing, but the function must be given: with none, libpng would use its own,
// which treats the I/O pointer as a FILE.
void png_flush_nothing(png_structp) {}

// libpng does not allow an error handler to return. The message is copied into the sink before the
// jump back to the setjmp in encode_png.
void png_fail(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    std::snprintf(sink->error, sizeof sink->error, "%s", message != nullptr ? message : "unknown error");
    png_longjmp(png, 1);
}

void png_warn(png_structp png, png_const_charp message) {
    auto* sink = static_cast<PngSink*>(png_get_error_ptr(png));
    // Only the first warning is kept. It is seen only if the encoding fails later, as an addition
    // to the error text.
    if (message != nullptr && sink->warning.empty()) sink->warning = message;
}

// ---- JPEG ----

struct JpegFailure {
    // Must stay the first member: jpeg_fail receives a pointer to the manager and casts it to the
    // whole JpegFailure.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

// Replaces libjpeg's default handler, which ends the process. Like png_fail, it must not return.
void jpeg_fail(j_common_ptr cinfo) {
    auto* failure = reinterpret_cast<JpegFailure*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, failure->message);
    std::longjmp(failure->jump, 1);
}

// Drops warnings and trace messages, which libjpeg would otherwise print to stderr.
void jpeg_quiet(j_common_ptr, int) {}

struct JpegBuffer {
    // Null and a size of 0 make jpeg_mem_dest allocate the buffer itself. It does not belong to
    // the compressor, so it needs its own free().
    unsigned char* data = nullptr;
    unsigned long size = 0;
};

}  // namespace

bool encode_png(const RgbaImage& image, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    PngSink sink{&out, {}, {}};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, png_fail, png_warn);
    if (png == nullptr) {
        error = "cannot create the PNG writer";
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "cannot create the PNG header";
        return false;
    }
    // Any libpng error below lands here. An image without width or height does too, since
    // png_set_IHDR refuses it; the warning kept by the sink then tells which side was wrong.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = sink.error;
        if (!sink.warning.empty()) error += " (" + sink.warning + ")";
        out.clear();
        return false;
    }
    png_set_write_fn(png, &sink, png_write_bytes, png_flush_nothing);
    // Speed before size, and the filter chosen row by row.
    png_set_compression_level(png, Z_BEST_SPEED);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_set_IHDR(png, info, image.width, image.height, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (std::uint32_t y = 0; y < image.height; ++y) png_write_row(png, const_cast<png_bytep>(image.row(y)));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool encode_jpeg(const RgbaImage& image, int quality, std::vector<std::uint8_t>& out, std::string& error) {
    out.clear();
    jpeg_compress_struct cinfo;
    JpegFailure failure;
    JpegBuffer buffer;
    // The error manager goes in before jpeg_create_compress, which can already report a failure
    // through it.
    cinfo.err = jpeg_std_error(&failure.manager);
    failure.manager.error_exit = jpeg_fail;
    failure.manager.emit_message = jpeg_quiet;
    failure.message[0] = '\0';
    if (setjmp(failure.jump)) {
        jpeg_destroy_compress(&cinfo);
        std::free(buffer.data);
        error = failure.message;
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buffer.data, &buffer.size);
    cinfo.image_width = image.width;
    cinfo.image_height = image.height;
    // The fourth byte of each pixel (alpha) is dropped, not blended.
    cinfo.input_components = 4;
    // libjpeg-turbo's extended colour space, which lets it read the four-byte pixels directly. It
    // has to be set before jpeg_set_defaults, which picks the file's colour space from it.
    cinfo.in_color_space = JCS_EXT_RGBA;
    jpeg_set_defaults(&cinfo);  // YCbCr, JFIF header, the standard Huffman tables
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Full resolution for every component: the defaults halve the colour channels in both
    // directions, which blurs coloured text. This must follow jpeg_set_defaults, which would
    // overwrite it.
    for (int c = 0; c < cinfo.num_components; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    // The standard Huffman tables need one pass; optimised ones would need a second for a somewhat
    // smaller file.
    cinfo.optimize_coding = FALSE;
    jpeg_start_compress(&cinfo, TRUE);
    // The library advances next_scanline itself as it takes each row.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(image.row(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    // Writes out the rest of the file and stores the final pointer and size in `buffer`, which
    // must not be read before this.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out.assign(buffer.data, buffer.data + buffer.size);
    std::free(buffer.data);
    return true;
}

std::string base64_encode(std::span<const std::uint8_t> in) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Filled with '=' from the start, so the tail below only overwrites what is not padding.
    std::string out(base64_length(in.size()), '=');
    char* o = out.data();
    const std::uint8_t* p = in.data();
    const std::size_t whole = in.size() / 3 * 3;
    for (std::size_t i = 0; i < whole; i += 3, o += 4) {
        // Three bytes make 24 bits, read as four groups of six: 4D 61 6E gives the indexes 19, 22,
        // 5 and 46, "TWFu".
        const std::uint32_t v = (std::uint32_t{p[i]} << 16) | (std::uint32_t{p[i + 1]} << 8) | p[i + 2];
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        o[2] = kAlphabet[(v >> 6) & 63];
        o[3] = kAlphabet[v & 63];
    }
    if (const std::size_t rest = in.size() - whole; rest > 0) {
        // The missing bytes count as zero bits. A single 4D gives the indexes 19 and 16 and keeps
        // both padding signs: "TQ==".
        std::uint32_t v = std::uint32_t{p[whole]} << 16;
        if (rest == 2) v |= std::uint32_t{p[whole + 1]} << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        if (rest == 2) o[2] = kAlphabet[(v >> 6) & 63];
    }
    return out;
}

EncodeResult encode_screenshot_for_ai(const RgbaImage& image, const EncoderOptions& options) {
    auto report = [&](const EncodeAttempt& a) {
        if (options.on_attempt) options.on_attempt(a);
    };
    // The candidate of the current ladder size, when it had to be made.
    std::optional<RgbaImage> resampled;
    // Returns either the caller's image or `resampled`, so the reference holds only until the next
    // call. It also fills in the attempt's size and resampling time.
    auto candidate_for = [&](std::uint32_t target, EncodeAttempt& a) -> const RgbaImage& {
        a.size = candidate_size(image.width, image.height, target);
        // An empty image goes to the encoder as it is, which refuses it.
        if (a.size == ImageSize{image.width, image.height} || image.width == 0 || image.height == 0) {
            a.size = {image.width, image.height};
            resampled.reset();
            return image;
        }
        resampled.reset();  // the previous candidate goes before the next is made
        const auto start = Clock::now();
        resampled = resample_lanczos3(image, a.size);
        a.resample_ms = ms_since(start);
        a.resampled = true;
        return *resampled;
    };

    std::vector<std::uint8_t> file;
    std::string error;
    bool unchanged_tried = false;  // the unchanged image was already rejected at this stage
    for (std::uint32_t target : kPngLadder) {
        EncodeAttempt a;
        a.format = EncodeAttempt::Format::Png;
        a.target = target;
        const RgbaImage& candidate = candidate_for(target, a);
        if (!a.resampled) {
            // An image 1500 pixels long is unchanged at 2560, 1920 and 1600: it is encoded once,
            // skipped twice and first resampled at 1280.
            if (unchanged_tried) {
                a.skipped = true;
                report(a);
                continue;
            }
            unchanged_tried = true;
        }
        auto start = Clock::now();
        if (!encode_png(candidate, file, error)) return {false, "Failed to encode to PNG: " + error};
        a.encode_ms = ms_since(start);
        a.encoded_bytes = file.size();
        a.base64_length = base64_length(file.size());
        // The length follows from the file size alone, so rejected attempts never pay for base64.
        if (a.base64_length <= options.limit) {
            start = Clock::now();
            std::string text = base64_encode(file);
            a.base64_ms = ms_since(start);
            a.accepted = true;
            report(a);
            return {true, std::move(text)};
        }
        report(a);
    }

    // The unchanged image gets a new chance, as its JPEG differs from the PNG that was rejected.
    unchanged_tried = false;
    for (std::uint32_t target : kJpegLadder) {
        EncodeAttempt base;
        base.format = EncodeAttempt::Format::Jpeg;
        base.target = target;
        const RgbaImage& candidate = candidate_for(target, base);
        // Settled before the flag is set, so the first unchanged candidate goes through every
        // quality and only later sizes that repeat it are skipped.
        const bool repeat = !base.resampled && unchanged_tried;
        if (!base.resampled) unchanged_tried = true;
        for (int quality : kJpegQualities) {
            EncodeAttempt a = base;
            a.quality = quality;
            // One candidate serves all qualities; its resampling is reported with the first, so
            // that summed times do not count it again.
            if (quality != kJpegQualities.front()) a.resample_ms = 0, a.resampled = false;
            if (repeat) {
                a.skipped = true;
                report(a);
                continue;
            }
            auto start = Clock::now();
            if (!encode_jpeg(candidate, quality, file, error)) return {false, "Failed to encode to JPEG: " + error};
            a.encode_ms = ms_since(start);
            a.encoded_bytes = file.size();
            a.base64_length = base64_length(file.size());
            // The limit applies to the base64 characters alone; the data URL prefix comes on top.
            if (a.base64_length <= options.limit) {
                start = Clock::now();
                std::string text = kJpegDataUrlPrefix + base64_encode(file);
                a.base64_ms = ms_since(start);
                a.accepted = true;
                report(a);
                return {true, std::move(text)};
            }
            report(a);
        }
    }
    return {false, kTooLargeError};
}

}  // namespace quorvel::capture
