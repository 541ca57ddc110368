/*
 * Turns the encoder's text back into pixels so that tests can compare images instead of bytes.
 * decode_screenshot looks at the prefix and sends the base64 payload to the PNG or the JPEG
 * decoder, and both answer with RGBA or nullopt. The JPEG decoder also reports header details that
 * the pixels can't show.
 */
#pragma once
// Decodes the encoder's texts back into pixels with the same libraries.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>
#include <png.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/screen_capture.h"

namespace quorvel::testing {

// Collects six bits per character and emits a byte once eight are there. "Zg==" gives 25 and 32,
// so acc is 1632 with 12 bits; shifting right by 4 yields 102, which is 'f', and the 4 spare bits
// are dropped. Padding or any other foreign character ends the decoding without an error.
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
        int v = value(c);
        if (v < 0) break;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
        }
    }
    return out;
}

inline std::optional<platform::RgbaImage> decode_png(const std::vector<std::uint8_t>& file) {
    png_image image;
    // libpng's simplified API needs the structure zeroed and its version set before the first
    // call.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) return std::nullopt;
    // Set between the two read calls, this makes libpng convert whatever the file stores to 8-bit
    // RGBA. The stride of 0 below means tightly packed rows.
    image.format = PNG_FORMAT_RGBA;
    platform::RgbaImage out(image.width, image.height);
    if (!png_image_finish_read(&image, nullptr, out.pixels.data(), 0, nullptr)) return std::nullopt;
    return out;
}

struct JpegInfo {
    platform::RgbaImage image;  // alpha 255
    int components = 0;
    bool jfif = false;
    bool progressive = false;
    int h_samp[3] = {0, 0, 0};
    int v_samp[3] = {0, 0, 0};
    unsigned luma_q0 = 0;    // first entry of the luminance quantisation table
    unsigned chroma_q0 = 0;  // first entry of the chrominance table
};

// mgr has to stay the first member: libjpeg only keeps a pointer to it, and the handler casts that
// pointer back to the whole structure.
struct JpegTestError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

// libjpeg doesn't allow error_exit to return, and its default handler ends the process. The jump
// lands in decode_jpeg, which then answers nullopt.
inline void jpeg_test_fail(j_common_ptr cinfo) { std::longjmp(reinterpret_cast<JpegTestError*>(cinfo->err)->jump, 1); }

inline std::optional<JpegInfo> decode_jpeg(const std::vector<std::uint8_t>& file) {
    jpeg_decompress_struct cinfo;
    JpegTestError err;
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = jpeg_test_fail;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return std::nullopt;
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), file.size());
    jpeg_read_header(&cinfo, TRUE);
    JpegInfo info;
    info.components = cinfo.num_components;
    info.jfif = cinfo.saw_JFIF_marker;
    info.progressive = cinfo.progressive_mode;
    // The arrays hold three components. A greyscale file fills only the first entry and leaves the
    // others at 0.
    for (int c = 0; c < 3 && c < cinfo.num_components; ++c) {
        info.h_samp[c] = cinfo.comp_info[c].h_samp_factor;
        info.v_samp[c] = cinfo.comp_info[c].v_samp_factor;
    }
    if (cinfo.quant_tbl_ptrs[0]) info.luma_q0 = cinfo.quant_tbl_ptrs[0]->quantval[0];
    if (cinfo.quant_tbl_ptrs[1]) info.chroma_q0 = cinfo.quant_tbl_ptrs[1]->quantval[0];
    // A libjpeg-turbo extension that writes alpha as 255. It has to come after the header is read,
    // which sets the default colour space, and before decompression starts.
    cinfo.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&cinfo);
    info.image = platform::RgbaImage(cinfo.output_width, cinfo.output_height);
    // jpeg_read_scanlines advances output_scanline itself, so the loop needs no counter of its
    // own.
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = info.image.row(cinfo.output_scanline);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return info;
}

// The encoder's text as pixels: PNG when bare, JPEG after the data-URL prefix.
inline std::optional<platform::RgbaImage> decode_screenshot(const std::string& text) {
    const std::string prefix = "data:image/jpeg;base64,";
    if (text.rfind(prefix, 0) == 0) {
        auto info = decode_jpeg(base64_decode(text.substr(prefix.size())));
        if (!info) return std::nullopt;
        return info->image;
    }
    return decode_png(base64_decode(text));
}

}  // namespace quorvel::testing
