// Conversion of packed server pixels to RGBA, without a display: the layouts
// of the 16-, 24-, 30- and 32-bit visuals in both byte orders, and the
// layouts that are refused.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "capture/pixel_format.h"

namespace kestrova::capture {
namespace {

using Rgba = std::array<int, 4>;

struct PixelCase {
    std::uint32_t value;  // the pixel as the server's integer
    Rgba rgba;
};

struct LayoutCase {
    const char* name;
    int bits_per_pixel;
    std::uint32_t red, green, blue;
    std::vector<PixelCase> pixels;
};

// Expected values worked out by hand: an n-bit value v is
// round(v * 255 / (2^n - 1)), e.g. 5 bits: 16 -> 131.6 -> 132, 1 -> 8.2 -> 8;
// 6 bits: 32 -> 129.5 -> 130, 1 -> 4.05 -> 4; 10 bits: 512 -> 127.6 -> 128,
// 2 -> 0.498 -> 0, 3 -> 0.748 -> 1, 1022 -> 254.75 -> 255, 1021 -> 254.5 -> 255,
// 1020 -> 254.25 -> 254.
const LayoutCase kLayouts[] = {
    {"16-bit 5-6-5",
     16,
     0xF800,
     0x07E0,
     0x001F,
     {{0x0000, {0, 0, 0, 255}},
      {0xFFFF, {255, 255, 255, 255}},
      {0xF800, {255, 0, 0, 255}},
      {0x07E0, {0, 255, 0, 255}},
      {0x001F, {0, 0, 255, 255}},
      {(16u << 11) | (32u << 5) | 16u, {132, 130, 132, 255}},
      {(1u << 11) | (1u << 5) | 1u, {8, 4, 8, 255}}}},
    {"15-bit 5-5-5 in 16 bits",
     16,
     0x7C00,
     0x03E0,
     0x001F,
     {{0x7FFF, {255, 255, 255, 255}}, {(16u << 10) | (1u << 5) | 31u, {132, 8, 255, 255}}}},
    {"30-bit 10-10-10",
     32,
     0x3FF00000,
     0x000FFC00,
     0x000003FF,
     {{0x3FFFFFFF, {255, 255, 255, 255}},
      {0x3FF00000, {255, 0, 0, 255}},
      {(512u << 20) | (2u << 10) | 3u, {128, 0, 1, 255}},
      {(1022u << 20) | (1021u << 10) | 1020u, {255, 255, 254, 255}},
      // The two bits above the channels are not colour.
      {0xC0000000u | (512u << 20), {128, 0, 0, 255}}}},
    {"32-bit BGRX (8-bit channels)",
     32,
     0x00FF0000,
     0x0000FF00,
     0x000000FF,
     {{0x00C81E1E, {200, 30, 30, 255}}, {0xFF123456, {0x12, 0x34, 0x56, 255}}}},
    {"32-bit RGBX (8-bit channels)",
     32,
     0xFF000000,
     0x00FF0000,
     0x0000FF00,
     {{0x12345600, {0x12, 0x34, 0x56, 255}}}},
    {"24-bit packed",
     24,
     0xFF0000,
     0x00FF00,
     0x0000FF,
     {{0x123456, {0x12, 0x34, 0x56, 255}}, {0xFFFFFF, {255, 255, 255, 255}}}},
};

// The pixels of one layout as a row with padding after it, in the given
// byte order; a second row repeats the first, reversed.
std::vector<std::uint8_t> pack(const LayoutCase& c, bool lsb_first, std::size_t stride) {
    const int bytes = c.bits_per_pixel / 8;
    std::vector<std::uint8_t> data(stride * 2, 0xAB);  // padding stays junk
    for (std::size_t row = 0; row < 2; ++row) {
        for (std::size_t i = 0; i < c.pixels.size(); ++i) {
            const std::size_t x = row == 0 ? i : c.pixels.size() - 1 - i;
            for (int b = 0; b < bytes; ++b) {
                const auto byte = static_cast<std::uint8_t>(c.pixels[i].value >> (8 * b));
                data[row * stride + x * bytes + (lsb_first ? b : bytes - 1 - b)] = byte;
            }
        }
    }
    return data;
}

TEST(CapturePixels, EveryLayoutInBothByteOrders) {
    for (const LayoutCase& c : kLayouts) {
        for (const bool lsb_first : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (lsb_first ? ", LSB first" : ", MSB first"));
            const std::size_t stride = c.pixels.size() * (c.bits_per_pixel / 8) + 7;
            const std::vector<std::uint8_t> data = pack(c, lsb_first, stride);
            PackedPixels in;
            in.data = data.data();
            in.width = static_cast<std::uint32_t>(c.pixels.size());
            in.height = 2;
            in.bytes_per_line = stride;
            in.bits_per_pixel = c.bits_per_pixel;
            in.lsb_first = lsb_first;
            in.red_mask = c.red;
            in.green_mask = c.green;
            in.blue_mask = c.blue;
            ASSERT_FALSE(unsupported_layout(in).has_value()) << *unsupported_layout(in);
            const RgbaImage out = packed_to_rgba(in);
            ASSERT_EQ(out.width, in.width);
            ASSERT_EQ(out.height, 2u);
            for (std::size_t row = 0; row < 2; ++row) {
                for (std::size_t i = 0; i < c.pixels.size(); ++i) {
                    const std::size_t x = row == 0 ? i : c.pixels.size() - 1 - i;
                    const std::uint8_t* p = out.pixels.get() + (row * in.width + x) * 4;
                    EXPECT_EQ((Rgba{p[0], p[1], p[2], p[3]}), c.pixels[i].rgba)
                        << "pixel 0x" << std::hex << c.pixels[i].value << " in row " << row;
                }
            }
        }
    }
}

TEST(CapturePixels, LayoutsThatCannotBeConvertedAreNamed) {
    const struct {
        const char* why;
        int bits_per_pixel;
        std::uint32_t red, green, blue;
        const char* text;
    } cases[] = {
        {"8-bit palette", 8, 0xE0, 0x1C, 0x03, "8 bits per pixel"},
        {"12 bits per pixel", 12, 0xF00, 0x0F0, 0x00F, "12 bits per pixel"},
        {"no red channel", 32, 0, 0xFF00, 0xFF, "32 bits per pixel, channel mask 0x0"},
        {"mask with a hole", 32, 0xF0F000, 0xFF00, 0xFF,
         "32 bits per pixel, channel mask 0xf0f000"},
        {"channel wider than 16 bits", 32, 0xFFFFF000, 0xF00, 0xFF,
         "32 bits per pixel, channel mask 0xfffff000"},
        {"mask outside the pixel", 16, 0x1F0000, 0x07E0, 0x1F,
         "16 bits per pixel, channel mask 0x1f0000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        PackedPixels in;
        in.bits_per_pixel = c.bits_per_pixel;
        in.red_mask = c.red;
        in.green_mask = c.green;
        in.blue_mask = c.blue;
        const auto why = unsupported_layout(in);
        ASSERT_TRUE(why.has_value());
        EXPECT_EQ(*why, c.text);
    }
}

// The layouts that go to the encoder as they are, and the order they go in:
// reading each pixel's bytes in that order gives what the conversion gives.
TEST(CapturePixels, DirectLayoutsAreReadInTheirOwnOrder) {
    struct Case {
        const char* name;
        int bits_per_pixel;
        bool lsb_first;
        std::uint32_t red, green, blue;
        std::size_t padding;  // bytes after each row
        std::optional<PixelOrder> order;
    } cases[] = {
        {"24-bit visual, little-endian server", 32, true, 0xFF0000, 0xFF00, 0xFF, 0,
         PixelOrder::bgrx},
        {"24-bit visual, big-endian server", 32, false, 0xFF0000, 0xFF00, 0xFF, 0,
         PixelOrder::xrgb},
        {"BGR masks, little-endian", 32, true, 0xFF, 0xFF00, 0xFF0000, 0, PixelOrder::rgbx},
        {"BGR masks, big-endian", 32, false, 0xFF, 0xFF00, 0xFF0000, 0, PixelOrder::xbgr},
        {"channels in the top bytes, little-endian", 32, true, 0xFF000000, 0xFF0000, 0xFF00, 0,
         PixelOrder::xbgr},
        {"green first: no such order", 32, true, 0xFF00, 0xFF, 0xFF0000, 0, std::nullopt},
        {"rows with padding", 32, true, 0xFF0000, 0xFF00, 0xFF, 4, std::nullopt},
        {"30-bit visual", 32, true, 0x3FF00000, 0xFFC00, 0x3FF, 0, std::nullopt},
        {"16-bit visual", 16, true, 0xF800, 0x7E0, 0x1F, 0, std::nullopt},
        {"3 bytes per pixel", 24, true, 0xFF0000, 0xFF00, 0xFF, 0, std::nullopt},
        {"channel not on a byte", 32, true, 0xFF00000, 0xFF00, 0xFF, 0, std::nullopt},
    };
    constexpr std::uint32_t kWidth = 3, kHeight = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int bytes = c.bits_per_pixel / 8;
        const std::size_t line = kWidth * static_cast<std::size_t>(bytes) + c.padding;
        std::vector<std::uint8_t> data(line * kHeight);
        for (std::size_t i = 0; i < data.size(); ++i)
            data[i] = static_cast<std::uint8_t>(i * 37 + 11);
        PackedPixels in;
        in.data = data.data();
        in.width = kWidth;
        in.height = kHeight;
        in.bytes_per_line = line;
        in.bits_per_pixel = c.bits_per_pixel;
        in.lsb_first = c.lsb_first;
        in.red_mask = c.red;
        in.green_mask = c.green;
        in.blue_mask = c.blue;
        const std::optional<PixelOrder> order = direct_order(in);
        ASSERT_EQ(order, c.order);
        if (!order) continue;
        int at[3] = {};  // byte of red, green, blue
        switch (*order) {
            case PixelOrder::rgbx:
                at[0] = 0, at[1] = 1, at[2] = 2;
                break;
            case PixelOrder::bgrx:
                at[0] = 2, at[1] = 1, at[2] = 0;
                break;
            case PixelOrder::xrgb:
                at[0] = 1, at[1] = 2, at[2] = 3;
                break;
            case PixelOrder::xbgr:
                at[0] = 3, at[1] = 2, at[2] = 1;
                break;
        }
        const RgbaImage rgba = packed_to_rgba(in);
        for (std::size_t p = 0; p < kWidth * kHeight; ++p) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_EQ(data[p * 4 + static_cast<std::size_t>(at[k])],
                          rgba.pixels[p * 4 + static_cast<std::size_t>(k)])
                    << "pixel " << p << " channel " << k;
            }
        }
    }
}

}  // namespace
}  // namespace kestrova::capture
