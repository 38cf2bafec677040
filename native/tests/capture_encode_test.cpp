// base64, JPEG, the preview's downscaling and the screenshot pipeline,
// through a fake screen source.
// Outputs are read back with independent tools: coreutils' base64, libjpeg's
// decoder, a bit-by-bit base64 decoder.
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "capture/base64.h"
#include "capture/blur.h"
#include "capture/capture.h"
#include "capture/downscale.h"
#include "capture/jpeg.h"
#include "capture/parallel.h"
#include "capture/screen_source.h"
#include "capture_decode.h"
#include "capture_frames.h"
#include "common/command_error.h"

namespace cap = kestrova::capture;
namespace capt = kestrova::capture::testing;
namespace {

// ---- base64 ---------------------------------------------------------------

struct Base64Case {
    std::string input, expected;
};

// Expected values from coreutils: printf '<input>' | base64 -w0.
const Base64Case kBase64Cases[] = {
    // Every padding remainder (RFC 4648 test vectors).
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    // Zero bytes and high bits; "+" and "/" in every position of a group.
    {std::string("\x00", 1), "AA=="},
    {std::string("\x00\x00", 2), "AAA="},
    {"\xff\xfe\xfd\xfc", "//79/A=="},
    {"\xfb\xff\xbf", "+/+/"},
    {"\x14\xfb\x9c\x03\xd9\x7e", "FPucA9l+"},
};

TEST(Base64, MatchesCoreutilsAndAppendsAfterExistingText) {
    for (const auto& c : kBase64Cases) {
        SCOPED_TRACE("input of " + std::to_string(c.input.size()) + " bytes");
        std::string out = "junk";
        cap::append_base64(out, reinterpret_cast<const std::uint8_t*>(c.input.data()), c.input.size());
        EXPECT_EQ(out, "junk" + c.expected);
        EXPECT_EQ(cap::base64_length(c.input.size()), c.expected.size());
    }
}

std::string coreutils_base64(const std::vector<std::uint8_t>& data) {
    char path[] = "/tmp/kestrova-base64-XXXXXX";
    const int fd = mkstemp(path);
    EXPECT_GE(fd, 0);
    FILE* f = fdopen(fd, "wb");
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
    FILE* p = popen((std::string("base64 -w0 ") + path).c_str(), "r");
    std::string out;
    char buffer[65536];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
    pclose(p);
    std::remove(path);
    return out;
}

TEST(Base64, LongInputsSplitAcrossThreadsMatchCoreutils) {
    // Sizes around the parallel threshold (2 chunks of 192 KiB) and each remainder.
    for (const std::size_t size : {393215u, 393216u, 393217u, 1000001u, 3000002u}) {
        SCOPED_TRACE(size);
        std::vector<std::uint8_t> data(size);
        std::uint32_t s = static_cast<std::uint32_t>(size);
        for (auto& b : data) b = static_cast<std::uint8_t>((s = s * 1103515245u + 12345u) >> 23);
        std::string out;
        cap::append_base64(out, data.data(), data.size());
        EXPECT_TRUE(out == coreutils_base64(data));
    }
}

// ---- JPEG -----------------------------------------------------------------

// ITU-T T.81 Annex K, tables K.1 (luminance) and K.2 (chrominance), natural order.
const int kAnnexKLuminance[64] = {
    16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,  14, 13, 16, 24, 40, 57,
    69, 56, 14, 17, 22,  29,  51,  87,  80, 62, 18, 22, 37,  56,  68,  109, 103, 77, 24, 35, 55, 64,
    81, 104, 113, 92, 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kAnnexKChrominance[64] = {
    17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
    99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
    99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// The IJG quality rule: below 50 the scale is 5000 / q, else 200 - 2q (50 % for 75).
int scaled_entry(int entry, int quality) {
    const int scale = quality < 50 ? 5000 / quality : 200 - 2 * quality;
    return std::clamp((entry * scale + 50) / 100, 1, 255);
}

std::vector<std::uint8_t> to_bytes(const cap::JpegBytes& jpeg) {
    return {jpeg.data.get(), jpeg.data.get() + jpeg.size};
}

TEST(Jpeg, IsBaselineFullResolutionYCbCrWithTheStandardTablesAtQuality75) {
    // Sizes that are and are not multiples of the 8x8 block.
    for (const auto& [w, h] : {std::pair{64u, 48u}, {67u, 45u}, {1u, 1u}, {1920u, 1080u}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        const auto frame = capt::synthetic_frame(w, h);
        const capt::DecodedJpeg d = capt::decode_jpeg(to_bytes(cap::encode_jpeg(frame.data(), w, h)));
        EXPECT_EQ(d.width, static_cast<int>(w));
        EXPECT_EQ(d.height, static_cast<int>(h));
        EXPECT_EQ(d.components, 3);
        EXPECT_EQ(d.start_of_frame, 0xC0) << "SOF0 = baseline sequential, Huffman";
        EXPECT_FALSE(d.progressive);
        EXPECT_FALSE(d.arithmetic);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(d.sampling[c][0], 1) << "component " << c;
            EXPECT_EQ(d.sampling[c][1], 1) << "component " << c;
            EXPECT_EQ(d.quant_table_of[c], c == 0 ? 0 : 1) << "component " << c;
        }
        for (int i = 0; i < 64; ++i) {
            EXPECT_EQ(d.quant[0][i], scaled_entry(kAnnexKLuminance[i], 75)) << "luminance entry " << i;
            EXPECT_EQ(d.quant[1][i], scaled_entry(kAnnexKChrominance[i], 75)) << "chrominance entry " << i;
        }
    }
}

TEST(Jpeg, KeepsRedGreenBlueOrderAndIgnoresAlpha) {
    // Four flat quarters; alpha differs everywhere and must not matter.
    const std::uint32_t w = 64, h = 64;
    const std::uint8_t colours[4][3] = {{220, 30, 40}, {20, 200, 50}, {30, 40, 210}, {250, 250, 250}};
    std::vector<std::uint8_t> rgba(w * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            const int q = (y >= h / 2) * 2 + (x >= w / 2);
            std::uint8_t* p = &rgba[(y * w + x) * 4];
            std::memcpy(p, colours[q], 3);
            p[3] = static_cast<std::uint8_t>(x * 4 + y);
        }
    const capt::DecodedJpeg d = capt::decode_jpeg(to_bytes(cap::encode_jpeg(rgba.data(), w, h)));
    for (int q = 0; q < 4; ++q) {
        const std::uint32_t x = (q % 2) * 32 + 16, y = (q / 2) * 32 + 16;
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(d.rgb[(y * w + x) * 3 + c], colours[q][c], 4) << "quarter " << q << " channel " << c;
        }
    }
}

// Large images are encoded in strips on several threads and joined with
// restart markers: the decoded pixels are exactly those of one encoding of
// the whole image by the library, in every pixel order.
TEST(Jpeg, StripsDecodeToExactlyTheOnePieceEncoding) {
    struct Order {
        cap::PixelOrder order;
        int format;
    };
    const Order orders[] = {{cap::PixelOrder::rgbx, TJPF_RGBX},
                            {cap::PixelOrder::bgrx, TJPF_BGRX},
                            {cap::PixelOrder::xrgb, TJPF_XRGB},
                            {cap::PixelOrder::xbgr, TJPF_XBGR}};
    // Whole strips, a last strip of a few rows, widths off the block grid,
    // more strips than restart marker numbers (8).
    for (const auto& [w, h] : {std::pair{1920u, 1080u}, {1001u, 333u}, {64u, 1030u}, {700u, 130u}}) {
        for (const Order& o : orders) {
            SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " format " + std::to_string(o.format));
            const auto frame = capt::synthetic_frame(w, h, w + h);
            const cap::JpegBytes ours = cap::encode_jpeg(frame.data(), w, h, o.order);
            tjhandle handle = tjInitCompress();
            unsigned char* whole = nullptr;
            unsigned long size = 0;
            ASSERT_EQ(tjCompress2(handle, frame.data(), static_cast<int>(w), 0, static_cast<int>(h), o.format, &whole,
                                  &size, TJSAMP_444, 75, 0),
                      0);
            const std::vector<std::uint8_t> reference(whole, whole + size);
            tjFree(whole);
            tjDestroy(handle);
            const std::vector<std::uint8_t> bytes = to_bytes(ours);
            if (cap::parallel_width() > 1 && h >= 128) {
                const std::uint8_t dri[2] = {0xFF, 0xDD};
                EXPECT_NE(std::search(bytes.begin(), bytes.end(), dri, dri + 2), bytes.end())
                    << "encoded in one piece: no restart interval";
            }
            const capt::DecodedJpeg a = capt::decode_jpeg(bytes);
            const capt::DecodedJpeg b = capt::decode_jpeg(reference);
            ASSERT_EQ(a.width, b.width);
            ASSERT_EQ(a.height, b.height);
            EXPECT_EQ(a.start_of_frame, 0xC0);
            EXPECT_TRUE(a.rgb == b.rgb) << "decoded pixels differ from the one-piece encoding";
        }
    }
}

TEST(Jpeg, EncoderFailureCarriesTheLibrarysMessage) {
    const std::uint8_t pixel[4] = {};
    try {
        cap::encode_jpeg(pixel, 0, 1);
        FAIL() << "no error for an empty image";
    } catch (const cap::JpegError& e) {
        EXPECT_NE(std::string(e.what()).find("Invalid argument"), std::string::npos) << e.what();
    }
}

// ---- pipeline with a fake source -----------------------------------------

// Serves synthetic frames; records what was asked of it.
class FakeSource : public cap::ScreenSource {
public:
    std::vector<cap::DisplayInfo> displays;
    std::string list_error, capture_error;
    std::size_t short_by = 0;  // bytes missing from the returned buffer
    std::vector<std::string> captured;  // "<name> x y w h" per call

    std::vector<cap::DisplayInfo> list_displays() override {
        if (!list_error.empty()) throw cap::SourceError(list_error);
        return displays;
    }
    cap::RgbaImage capture(const cap::DisplayInfo& d, std::int32_t x, std::int32_t y, std::int32_t w,
                           std::int32_t h) override {
        captured.push_back(d.name + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) +
                           " " + std::to_string(h));
        if (!capture_error.empty()) throw cap::SourceError(capture_error);
        const auto pixels = capt::synthetic_frame(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), 5);
        cap::RgbaImage image;
        image.width = static_cast<std::uint32_t>(w);
        image.height = static_cast<std::uint32_t>(h);
        image.size = pixels.size() - short_by;
        image.pixels.reset(new std::uint8_t[image.size]);
        std::memcpy(image.pixels.get(), pixels.data(), image.size);
        return image;
    }
};

cap::DisplayInfo display(std::string name, std::uint32_t w, std::uint32_t h, float scale) {
    cap::DisplayInfo d;
    d.name = std::move(name);
    d.width = w;
    d.height = h;
    d.scale_factor = scale;
    return d;
}

std::string error_of(FakeSource& source) {
    try {
        cap::take_screenshot(source, false);
    } catch (const kestrova::CommandError& e) {
        return e.what();
    }
    return "(no error)";
}

TEST(TakeScreenshot, FailuresGiveTheirTexts) {
    {
        FakeSource none;
        EXPECT_EQ(error_of(none), "No screen found");
        EXPECT_TRUE(none.captured.empty());
    }
    {
        FakeSource broken;
        broken.list_error = "Cannot open X display \":42\"";
        EXPECT_EQ(error_of(broken), "Cannot open X display \":42\"");
    }
    {
        FakeSource failing;
        failing.displays = {display("a", 40, 30, 1.0f)};
        failing.capture_error = "XGetImage failed: BadMatch";
        EXPECT_EQ(error_of(failing), "XGetImage failed: BadMatch");
    }
    {
        FakeSource short_buffer;
        short_buffer.displays = {display("a", 40, 30, 1.0f)};
        short_buffer.short_by = 1;
        EXPECT_EQ(error_of(short_buffer), "Failed to construct image buffer");
    }
}

TEST(TakeScreenshot, SizeCheckCatchesProductsThatOverflow) {
    cap::RgbaImage image;
    image.width = 0xFFFFFFFFu;
    image.height = 0xFFFFFFFFu;  // * 4 exceeds 64 bits
    image.size = 16;
    image.pixels.reset(new std::uint8_t[16]);
    try {
        cap::encode_screenshot(image, false);
        FAIL();
    } catch (const kestrova::CommandError& e) {
        EXPECT_STREQ(e.what(), "Failed to construct image buffer");
    }
}

TEST(TakeScreenshot, CapturesOnlyTheFirstDisplayWholeAtPhysicalSize) {
    FakeSource source;
    source.displays = {display("first", 128, 72, 1.5f), display("second", 640, 480, 1.0f)};
    const cap::ScreenshotResult result = cap::take_screenshot(source, false);
    ASSERT_EQ(source.captured.size(), 1u);
    EXPECT_EQ(source.captured[0], "first 0 0 192 108");
    EXPECT_EQ(result.width, 192u);
    EXPECT_EQ(result.height, 108u);
    EXPECT_FALSE(result.is_blurred);
}

TEST(TakeScreenshot, PhysicalExtentIsTheSinglePrecisionProductTruncated) {
    struct Case {
        std::uint32_t logical;
        float scale;
        std::int32_t expected;
        const char* why;
    };
    const Case cases[] = {
        {1280, 1.5f, 1920, "the 150 % example"},
        {720, 1.5f, 1080, "the 150 % example"},
        {1366, 1.25f, 1707, "1707.5 truncated toward zero"},
        {1001, 1.1f, 1101, "1101.1 truncated"},
        {16777217, 1.0f, 16777216, "the product is a float: 2^24 + 1 is not representable"},
        {4000000000u, 1.0f, std::numeric_limits<std::int32_t>::max(), "saturates above the range"},
        {100, std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max(), "infinity saturates"},
        {100, std::numeric_limits<float>::quiet_NaN(), 0, "not a number gives 0"},
        {100, -1.5f, -150, "negative scale stays negative"},
        {0, 2.0f, 0, "empty"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cap::physical_extent(c.logical, c.scale), c.expected) << c.why;
    }
}

TEST(TakeScreenshot, ResultIsADataUrlOfAJpegOfTheCapturedSize) {
    for (const bool blur : {false, true}) {
        SCOPED_TRACE(blur ? "blurred" : "plain");
        FakeSource source;
        source.displays = {display("only", 203, 117, 1.0f)};
        const cap::ScreenshotResult result = cap::take_screenshot(source, blur);
        const std::string prefix = "data:image/jpeg;base64,";
        ASSERT_EQ(result.base64_image.compare(0, prefix.size(), prefix), 0);
        const std::string_view text = std::string_view(result.base64_image).substr(prefix.size());
        EXPECT_EQ(text.size() % 4, 0u);
        const capt::DecodedJpeg d = capt::decode_jpeg(capt::decode_base64(text));
        EXPECT_EQ(d.width, 203);
        EXPECT_EQ(d.height, 117);
        EXPECT_EQ(d.components, 3);
        EXPECT_EQ(result.is_blurred, blur);

        // The decoded pixels are the captured frame (or its blur) within JPEG error.
        auto expected = capt::synthetic_frame(203, 117, 5);
        if (blur) {
            std::vector<std::uint8_t> blurred(expected.size());
            cap::gaussian_blur_rgba(expected.data(), blurred.data(), 203, 117);
            expected = blurred;
        }
        double total = 0;
        for (std::size_t i = 0; i < std::size_t{203} * 117; ++i)
            for (int c = 0; c < 3; ++c) total += std::abs(d.rgb[i * 3 + c] - expected[i * 4 + c]);
        const double mean = total / (203.0 * 117 * 3);
        EXPECT_LT(mean, blur ? 2.0 : 12.0);  // a swapped or shifted channel would give tens
    }
}

// ---- the preview's downscaling -------------------------------------------

// A frame of w x h four-byte pixels from a list of rows of one channel value
// each pixel (all four bytes alike), for cases worked out by hand.
std::vector<std::uint8_t> grey_frame(const std::vector<std::vector<int>>& rows) {
    std::vector<std::uint8_t> out;
    for (const auto& row : rows)
        for (const int v : row)
            for (int k = 0; k < 4; ++k) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

std::vector<std::vector<int>> grey_rows(const cap::RgbaImage& image) {
    std::vector<std::vector<int>> rows(image.height, std::vector<int>(image.width));
    for (std::uint32_t y = 0; y < image.height; ++y)
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint8_t* p = image.pixels.get() + (std::size_t{y} * image.width + x) * 4;
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[2] == p[3]) << "channels of one pixel averaged apart";
            rows[y][x] = p[0];
        }
    return rows;
}

TEST(Downscale, EachOutputPixelIsTheMeanOfTheSourcePixelsItCovers) {
    struct Case {
        const char* why;
        std::vector<std::vector<int>> source;
        std::uint32_t width;
        std::vector<std::vector<int>> expected;  // worked out by hand
    };
    const Case cases[] = {
        {"2 x 2 blocks", {{0, 4, 10, 20}, {8, 12, 30, 40}, {100, 100, 1, 2}, {100, 100, 3, 5}}, 2,
         {{6, 25}, {100, 3}}},  // (1+2+3+5)/4 = 2.75 rounds to 3
        {"5 columns to 2: spans of 2 and 3", {{10, 20, 30, 60, 90}}, 2, {{15, 60}}},
        {"height in proportion, rounded: 4 x 3 to 2 x 2 (1.5 rounds up); rows spans of 1 and 2, halves round up",
         {{0, 0, 9, 9}, {0, 0, 9, 9}, {3, 3, 6, 6}}, 2, {{0, 9}, {2, 8}}},
        {"one pixel wide", {{1, 2, 3, 4, 250}}, 1, {{52}}},
        {"as wide as the frame: a copy", {{7, 8}, {9, 10}}, 2, {{7, 8}, {9, 10}}},
        {"wider than the frame: a copy", {{7, 8}}, 5, {{7, 8}}},
        {"width 0: a copy", {{7, 8}}, 0, {{7, 8}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.why);
        std::vector<std::uint8_t> pixels = grey_frame(c.source);
        const cap::FrameView view{pixels.data(), pixels.size(), static_cast<std::uint32_t>(c.source[0].size()),
                                  static_cast<std::uint32_t>(c.source.size()), cap::PixelOrder::bgrx};
        const cap::RgbaImage out = cap::downscale(view, c.width);
        EXPECT_EQ(out.width, c.expected[0].size());
        EXPECT_EQ(out.height, c.expected.size());
        EXPECT_EQ(grey_rows(out), c.expected);
    }
}

TEST(Downscale, AFlatScreenStaysItsColourAtScreenSizesAndKeepsTheChannelOrder) {
    // 4K to a 2x preview, 1080p to 1x, and ratios that leave remainders.
    const std::uint32_t sizes[][3] = {{3840, 2160, 896}, {1920, 1080, 448}, {1366, 768, 448}, {203, 117, 37}};
    for (const auto& s : sizes) {
        SCOPED_TRACE(std::to_string(s[0]) + "x" + std::to_string(s[1]) + " to " + std::to_string(s[2]));
        std::vector<std::uint8_t> pixels(std::size_t{s[0]} * s[1] * 4);
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            pixels[i] = 200;  // distinct bytes: a swapped channel shows
            pixels[i + 1] = 17;
            pixels[i + 2] = 99;
            pixels[i + 3] = 255;
        }
        const cap::RgbaImage out =
            cap::downscale(cap::FrameView{pixels.data(), pixels.size(), s[0], s[1], cap::PixelOrder::rgbx}, s[2]);
        EXPECT_EQ(out.width, s[2]);
        EXPECT_EQ(out.height, static_cast<std::uint32_t>(std::lround(double(s[1]) * s[2] / s[0])));
        bool flat = true;
        for (std::size_t i = 0; i < out.size; i += 4)
            flat = flat && out.pixels[i] == 200 && out.pixels[i + 1] == 17 && out.pixels[i + 2] == 99 &&
                   out.pixels[i + 3] == 255;
        EXPECT_TRUE(flat);
    }
}

TEST(TakeScreenshot, APreviewWidthAddsTheSamePictureScaledToIt) {
    for (const bool blur : {false, true}) {
        SCOPED_TRACE(blur ? "blurred" : "plain");
        FakeSource source;
        source.displays = {display("only", 400, 300, 1.0f)};
        const cap::ScreenshotResult result = cap::take_screenshot(source, blur, 100);
        const std::string prefix = "data:image/jpeg;base64,";
        ASSERT_EQ(result.preview_image.compare(0, prefix.size(), prefix), 0);
        const capt::DecodedJpeg small =
            capt::decode_jpeg(capt::decode_base64(std::string_view(result.preview_image).substr(prefix.size())));
        EXPECT_EQ(small.width, 100);
        EXPECT_EQ(small.height, 75);
        // Each preview pixel against the mean of its 4 x 4 block of the
        // captured frame (or its blur), within JPEG error.
        auto frame = capt::synthetic_frame(400, 300, 5);
        if (blur) {
            std::vector<std::uint8_t> blurred(frame.size());
            cap::gaussian_blur_rgba(frame.data(), blurred.data(), 400, 300);
            frame = blurred;
        }
        double total = 0;
        for (int y = 0; y < 75; ++y)
            for (int x = 0; x < 100; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    for (int dy = 0; dy < 4; ++dy)
                        for (int dx = 0; dx < 4; ++dx) sum += frame[((y * 4 + dy) * 400 + x * 4 + dx) * 4 + c];
                    total += std::abs(sum / 16 - small.rgb[(y * 100 + x) * 3 + c]);
                }
        EXPECT_LT(total / (100.0 * 75 * 3), blur ? 2.0 : 12.0);  // a shifted or swapped channel would give tens
        const auto json = cap::to_json(result);
        EXPECT_EQ(json.back(), result.preview_image);  // the last key
    }
    FakeSource source;
    source.displays = {display("only", 40, 30, 1.0f)};
    const cap::ScreenshotResult wide = cap::take_screenshot(source, false, 4000);
    const capt::DecodedJpeg d = capt::decode_jpeg(capt::decode_base64(std::string_view(wide.preview_image).substr(23)));
    EXPECT_EQ(d.width, 40) << "never wider than the capture";
    EXPECT_TRUE(cap::take_screenshot(source, false).preview_image.empty());
}

TEST(TakeScreenshot, JsonKeysComeInRecordOrder) {
    cap::ScreenshotResult r;
    r.base64_image = "data:image/jpeg;base64,AA==";
    r.width = 3;
    r.height = 2;
    r.is_blurred = true;
    EXPECT_EQ(cap::to_json(r).dump(),
              R"({"base64_image":"data:image/jpeg;base64,AA==","width":3,"height":2,"is_blurred":true})");
}

}  // namespace
