#include "capture/pixel_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <vector>

#include "capture/parallel.h"

namespace kestrova::capture {
namespace {

struct Channel {
    int shift = 0;
    int bits = 0;
};

// Shift and width of a mask that is one run of set bits; bits 0 otherwise.
Channel channel_of(std::uint32_t mask) {
    if (mask == 0) return {};
    const int shift = __builtin_ctz(mask);
    const std::uint32_t run = mask >> shift;
    if ((run & (run + 1)) != 0) return {};  // holes in the run
    return {shift, __builtin_popcount(mask)};
}

// 8-bit value of every n-bit value, rounded to the nearest.
std::vector<std::uint8_t> scale_table(int bits) {
    const std::uint32_t max = (1u << bits) - 1;
    std::vector<std::uint8_t> table(max + 1);
    for (std::uint32_t v = 0; v <= max; ++v) {
        table[v] = static_cast<std::uint8_t>((v * 255 + max / 2) / max);
    }
    return table;
}

// The pixel value at p, of Bytes bytes in the given byte order. Templated so
// that the conversion loops below have no branch or inner loop per pixel.
template <int Bytes, bool LsbFirst>
std::uint32_t read_pixel(const std::uint8_t* p) {
    std::uint32_t value = 0;
    for (int i = 0; i < Bytes; ++i) {
        const std::uint32_t byte = p[LsbFirst ? i : Bytes - 1 - i];
        value |= byte << (8 * i);
    }
    return value;
}

constexpr std::size_t kRowsPerItem = 16;

// The common case, kept fast: 32-bit pixels with 8-bit channels.
void convert_8bit_channels(const PackedPixels& in, RgbaImage& out, const Channel (&c)[3]) {
    const bool swap = in.lsb_first != (__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__);
    const std::size_t width = in.width, height = in.height;
    parallel_for((height + kRowsPerItem - 1) / kRowsPerItem, [&](std::size_t item) {
        const std::size_t last = std::min(height, (item + 1) * kRowsPerItem);
        for (std::size_t y = item * kRowsPerItem; y < last; ++y) {
            const std::uint8_t* row = in.data + y * in.bytes_per_line;
            std::uint8_t* dst = out.pixels.get() + y * width * 4;
            for (std::size_t x = 0; x < width; ++x) {
                std::uint32_t p;
                std::memcpy(&p, row + 4 * x, 4);
                if (swap) p = __builtin_bswap32(p);
                const std::uint8_t bytes[4] = {static_cast<std::uint8_t>(p >> c[0].shift),
                                               static_cast<std::uint8_t>(p >> c[1].shift),
                                               static_cast<std::uint8_t>(p >> c[2].shift), 0xff};
                std::memcpy(dst + 4 * x, bytes, 4);
            }
        }
    });
}

template <int Bytes, bool LsbFirst>
void convert_any_with(const PackedPixels& in, RgbaImage& out, const Channel (&c)[3]) {
    const std::array<std::vector<std::uint8_t>, 3> tables = {
        scale_table(c[0].bits), scale_table(c[1].bits), scale_table(c[2].bits)};
    const std::size_t width = in.width, height = in.height;
    parallel_for((height + kRowsPerItem - 1) / kRowsPerItem, [&](std::size_t item) {
        const std::uint8_t* red = tables[0].data();
        const std::uint8_t* green = tables[1].data();
        const std::uint8_t* blue = tables[2].data();
        const std::uint32_t masks[3] = {(1u << c[0].bits) - 1, (1u << c[1].bits) - 1,
                                        (1u << c[2].bits) - 1};
        const int shifts[3] = {c[0].shift, c[1].shift, c[2].shift};
        const std::size_t last = std::min(height, (item + 1) * kRowsPerItem);
        for (std::size_t y = item * kRowsPerItem; y < last; ++y) {
            const std::uint8_t* row = in.data + y * in.bytes_per_line;
            std::uint8_t* dst = out.pixels.get() + y * width * 4;
            for (std::size_t x = 0; x < width; ++x) {
                const std::uint32_t p = read_pixel<Bytes, LsbFirst>(row + Bytes * x);
                const std::uint8_t bytes[4] = {red[(p >> shifts[0]) & masks[0]],
                                               green[(p >> shifts[1]) & masks[1]],
                                               blue[(p >> shifts[2]) & masks[2]], 0xff};
                std::memcpy(dst + 4 * x, bytes, 4);
            }
        }
    });
}

void convert_any(const PackedPixels& in, RgbaImage& out, const Channel (&c)[3]) {
    switch (in.bits_per_pixel / 8 * 2 + (in.lsb_first ? 1 : 0)) {
        case 2 * 2 + 1:
            return convert_any_with<2, true>(in, out, c);
        case 2 * 2:
            return convert_any_with<2, false>(in, out, c);
        case 3 * 2 + 1:
            return convert_any_with<3, true>(in, out, c);
        case 3 * 2:
            return convert_any_with<3, false>(in, out, c);
        case 4 * 2 + 1:
            return convert_any_with<4, true>(in, out, c);
        default:
            return convert_any_with<4, false>(in, out, c);
    }
}

}  // namespace

std::optional<std::string> unsupported_layout(const PackedPixels& in) {
    const std::string what = std::to_string(in.bits_per_pixel) + " bits per pixel";
    if (in.bits_per_pixel != 16 && in.bits_per_pixel != 24 && in.bits_per_pixel != 32) {
        return what;
    }
    const std::uint64_t pixel_bits = (std::uint64_t{1} << in.bits_per_pixel) - 1;
    for (const std::uint32_t mask : {in.red_mask, in.green_mask, in.blue_mask}) {
        const Channel c = channel_of(mask);
        if (c.bits == 0 || c.bits > 16 || (mask & ~pixel_bits) != 0) {
            char text[64];
            std::snprintf(text, sizeof text, "%s, channel mask 0x%x", what.c_str(), mask);
            return std::string(text);
        }
    }
    return std::nullopt;
}

std::optional<PixelOrder> direct_order(const PackedPixels& in) {
    if (in.bits_per_pixel != 32 || in.bytes_per_line != std::size_t{in.width} * 4)
        return std::nullopt;
    int byte[3];
    const std::uint32_t masks[3] = {in.red_mask, in.green_mask, in.blue_mask};
    for (int k = 0; k < 3; ++k) {
        const Channel c = channel_of(masks[k]);
        if (c.bits != 8 || c.shift % 8 != 0) return std::nullopt;
        // The byte that holds the channel in memory.
        byte[k] = in.lsb_first ? c.shift / 8 : 3 - c.shift / 8;
    }
    struct Layout {
        int r, g, b;
        PixelOrder order;
    };
    constexpr Layout kLayouts[] = {{0, 1, 2, PixelOrder::rgbx},
                                   {2, 1, 0, PixelOrder::bgrx},
                                   {1, 2, 3, PixelOrder::xrgb},
                                   {3, 2, 1, PixelOrder::xbgr}};
    for (const Layout& l : kLayouts) {
        if (byte[0] == l.r && byte[1] == l.g && byte[2] == l.b) return l.order;
    }
    return std::nullopt;
}

RgbaImage packed_to_rgba(const PackedPixels& in) {
    RgbaImage out = RgbaImage::allocate(in.width, in.height);
    const Channel c[3] = {channel_of(in.red_mask), channel_of(in.green_mask),
                          channel_of(in.blue_mask)};
    const bool plain = in.bits_per_pixel == 32 && c[0].bits == 8 && c[1].bits == 8 &&
                       c[2].bits == 8 && c[0].shift % 8 == 0 && c[1].shift % 8 == 0 &&
                       c[2].shift % 8 == 0;
    if (plain) {
        convert_8bit_channels(in, out, c);
    } else {
        convert_any(in, out, c);
    }
    return out;
}

}  // namespace kestrova::capture
