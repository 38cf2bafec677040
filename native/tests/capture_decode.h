// Test helpers that read what the screenshot command produces with tools
// independent of its encoders: libjpeg's decoder and a plain base64 decoder.
#pragma once

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::capture::testing {

struct DecodedJpeg {
    int width = 0, height = 0, components = 0;
    bool progressive = false;
    bool arithmetic = false;
    int start_of_frame = -1;           // marker byte of the SOF segment (0xC0 = baseline)
    int sampling[3][2] = {};           // h, v per component
    int quant_table_of[3] = {};        // quantisation table index per component
    std::uint16_t quant[2][64] = {};   // tables 0 and 1 in natural (row-major) order
    std::vector<std::uint8_t> rgb;     // width * height * 3
};

// Bit-by-bit base64 decoding, deliberately unlike the encoder's table.
inline std::vector<std::uint8_t> decode_base64(std::string_view text) {
    static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (text.size() % 4 != 0) throw std::runtime_error("base64 length not a multiple of 4");
    std::vector<std::uint8_t> out;
    std::uint32_t bits = 0;
    int count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '=') {
            if (i + 2 < text.size()) throw std::runtime_error("padding before the end");
            break;
        }
        const auto v = alphabet.find(text[i]);
        if (v == std::string_view::npos) throw std::runtime_error("character outside the alphabet");
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count));
        }
    }
    return out;
}

namespace detail {
struct JpegErrorManager {
    jpeg_error_mgr base;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
inline void on_jpeg_error(j_common_ptr info) {
    auto* self = reinterpret_cast<JpegErrorManager*>(info->err);
    (*info->err->format_message)(info, self->message);
    std::longjmp(self->jump, 1);
}
}  // namespace detail

inline DecodedJpeg decode_jpeg(const std::vector<std::uint8_t>& bytes) {
    DecodedJpeg out;
    // The frame marker, read from the stream itself.
    for (std::size_t i = 2; i + 4 <= bytes.size() && bytes[i] == 0xFF;) {
        const int marker = bytes[i + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            out.start_of_frame = marker;
            break;
        }
        i += 2 + (static_cast<std::size_t>(bytes[i + 2]) << 8 | bytes[i + 3]);
    }
    jpeg_decompress_struct info{};
    detail::JpegErrorManager errors{};
    info.err = jpeg_std_error(&errors.base);
    errors.base.error_exit = detail::on_jpeg_error;
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&info);
        throw std::runtime_error(std::string("libjpeg: ") + errors.message);
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    out.width = static_cast<int>(info.image_width);
    out.height = static_cast<int>(info.image_height);
    out.components = info.num_components;
    out.progressive = info.progressive_mode;
    out.arithmetic = info.arith_code;
    for (int c = 0; c < info.num_components && c < 3; ++c) {
        out.sampling[c][0] = info.comp_info[c].h_samp_factor;
        out.sampling[c][1] = info.comp_info[c].v_samp_factor;
        out.quant_table_of[c] = info.comp_info[c].quant_tbl_no;
    }
    for (int t = 0; t < 2; ++t) {
        if (!info.quant_tbl_ptrs[t]) continue;
        for (int i = 0; i < 64; ++i) out.quant[t][i] = info.quant_tbl_ptrs[t]->quantval[i];
    }
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    out.rgb.resize(static_cast<std::size_t>(out.width) * out.height * 3);
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = out.rgb.data() + static_cast<std::size_t>(info.output_scanline) * out.width * 3;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return out;
}

}  // namespace kestrova::capture::testing
