// The screenshot portal's pure parts, without a desktop: when the portal may
// be asked after refusals, which backend serves a session, the PNG decoder
// (files written by libpng's own encoder in several colour types), and where
// the first monitor lies in an image of the whole desktop.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <string>
#include <vector>

#include "capture/backend_choice.h"
#include "capture/portal_consent.h"
#include "capture/portal_image.h"
#include "capture/screen_source.h"

namespace cap = kestrova::capture;
namespace {

// ---- refusals ---------------------------------------------------------------

// Each step: the focus at the moment, what the portal answered when it was
// asked (nothing when it was not asked), and the decision expected first.
enum class Reply { none, image, refusal };
struct Step {
    bool focused;
    cap::PortalDecision expected;
    Reply reply;
};
struct ConsentCase {
    const char* name;
    std::vector<Step> steps;
};

using D = cap::PortalDecision;
const ConsentCase kConsentCases[] = {
    // A portal that never refuses (wlroots) is always asked, focused or not.
    {"never refused",
     {{false, D::ask, Reply::image}, {true, D::ask, Reply::image}, {false, D::ask, Reply::image}}},
    // GNOME refuses at once while another window has the focus: not the
    // user's answer. Captures stay unasked until the window has the focus,
    // then the portal is asked again and its image ends the wait.
    {"refused while unfocused, asked again with the focus",
     {{false, D::ask, Reply::refusal},
      {false, D::wait_for_focus, Reply::none},
      {false, D::wait_for_focus, Reply::none},
      {true, D::ask, Reply::image},
      {false, D::ask, Reply::image}}},
    // The user said no while the window had the focus: final for the run,
    // whatever the focus later.
    {"refused with the focus is final",
     {{true, D::ask, Reply::refusal},
      {true, D::refused_by_user, Reply::none},
      {false, D::refused_by_user, Reply::none}}},
    // Unfocused refusal first, then the user's own refusal once asked with
    // the focus.
    {"unfocused then focused refusal",
     {{false, D::ask, Reply::refusal},
      {true, D::ask, Reply::refusal},
      {true, D::refused_by_user, Reply::none}}},
    // A second unfocused refusal after an image starts a new wait.
    {"image then unfocused refusal",
     {{true, D::ask, Reply::image},
      {false, D::ask, Reply::refusal},
      {false, D::wait_for_focus, Reply::none}}},
};

TEST(PortalConsent, FollowsTheFocusRuleOfRefusals) {
    for (const ConsentCase& c : kConsentCases) {
        SCOPED_TRACE(c.name);
        cap::PortalConsent consent;
        int index = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(index++));
            ASSERT_EQ(consent.decide(step.focused), step.expected);
            if (step.reply == Reply::image) consent.granted();
            if (step.reply == Reply::refusal) consent.refused(step.focused);
        }
    }
}

// ---- backend choice -----------------------------------------------------------

TEST(CaptureBackendChoice, WaylandToolkitMeansPortalAndTheVariableOverrides) {
    using B = cap::CaptureBackend;
    struct Case {
        const char* name;
        cap::BackendInputs inputs;
        B expected;
    };
    const Case cases[] = {
        {"GDK on Wayland", {std::nullopt, true, true}, B::portal},
        {"GDK on X11 (also XWayland, where WAYLAND_DISPLAY is set)",
         {std::nullopt, false, true},
         B::x11},
        {"no toolkit display, WAYLAND_DISPLAY set", {std::nullopt, std::nullopt, true}, B::portal},
        {"no toolkit display, no WAYLAND_DISPLAY", {std::nullopt, std::nullopt, false}, B::x11},
        {"forced x11 on Wayland", {"x11", true, true}, B::x11},
        {"forced portal on X11", {"portal", false, false}, B::portal},
        {"unknown value ignored", {"wayland", false, false}, B::x11},
        {"unknown value ignored on Wayland", {"X11", true, true}, B::portal},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cap::choose_capture_backend(c.inputs), c.expected) << c.name;
    }
}

// ---- PNG ----------------------------------------------------------------------

// Limits that no small test picture reaches.
const cap::ImageLimits kRoomy = cap::screenshot_limits(1920, 1080);

// A 5 x 3 test picture in RGBA with distinct values in every pixel.
std::vector<std::uint8_t> picture_rgba(int width, int height) {
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<std::uint8_t>(40 * x + 7);
            p[1] = static_cast<std::uint8_t>(70 * y + 3);
            p[2] = static_cast<std::uint8_t>(255 - 30 * x - 20 * y);
            p[3] = 255;
        }
    }
    return rgba;
}

// PNG bytes written by libpng's encoder in `format` from RGBA input.
std::vector<std::uint8_t> write_png(const std::vector<std::uint8_t>& rgba, int width, int height,
                                    png_uint_32 format) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = format;
    // Convert the RGBA input to the file's sample layout first.
    std::vector<std::uint8_t> samples;
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        if (format == PNG_FORMAT_RGBA)
            samples.insert(samples.end(), {rgba[i], rgba[i + 1], rgba[i + 2], rgba[i + 3]});
        if (format == PNG_FORMAT_RGB)
            samples.insert(samples.end(), {rgba[i], rgba[i + 1], rgba[i + 2]});
        if (format == PNG_FORMAT_BGRA)
            samples.insert(samples.end(), {rgba[i + 2], rgba[i + 1], rgba[i], rgba[i + 3]});
        if (format == PNG_FORMAT_GRAY) samples.push_back(rgba[i]);
    }
    png_alloc_size_t size = 0;
    EXPECT_TRUE(png_image_write_get_memory_size(image, size, 0, samples.data(), 0, nullptr));
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, samples.data(), 0, nullptr))
        << image.message;
    out.resize(size);
    return out;
}

TEST(PortalPng, DecodesEveryColourTypeToRgba) {
    const int w = 5, h = 3;
    const auto rgba = picture_rgba(w, h);
    struct Case {
        const char* name;
        png_uint_32 format;
    };
    for (const Case c :
         {Case{"RGBA (wlr, grim)", PNG_FORMAT_RGBA}, Case{"RGB (GNOME Shell)", PNG_FORMAT_RGB},
          Case{"BGRA stored as RGBA", PNG_FORMAT_BGRA}}) {
        SCOPED_TRACE(c.name);
        const auto png = write_png(rgba, w, h, c.format);
        const cap::RgbaImage image = cap::decode_png(png.data(), png.size(), kRoomy);
        ASSERT_EQ(image.width, 5u);
        ASSERT_EQ(image.height, 3u);
        ASSERT_GE(image.size, rgba.size());
        EXPECT_EQ(0, std::memcmp(image.pixels.get(), rgba.data(), rgba.size()));
    }
    // Grey: every channel the grey value, opaque.
    const auto grey = write_png(rgba, w, h, PNG_FORMAT_GRAY);
    const cap::RgbaImage image = cap::decode_png(grey.data(), grey.size(), kRoomy);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        EXPECT_EQ(image.pixels[i], image.pixels[i + 1]);
        EXPECT_EQ(image.pixels[i], image.pixels[i + 2]);
        EXPECT_EQ(image.pixels[i + 3], 255);
    }
}

TEST(PortalPng, DamagedFilesAreTheSourcesErrorNotACrash) {
    const auto png = write_png(picture_rgba(64, 64), 64, 64, PNG_FORMAT_RGB);
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<std::uint8_t> truncated(png.begin(),
                                        png.begin() + static_cast<long>(png.size() / 2));
    std::vector<std::uint8_t> corrupt = png;
    for (std::size_t i = 60; i < corrupt.size() - 12; ++i)
        corrupt[i] ^= 0x5a;  // image data, not the header
    const Case cases[] = {
        {"empty", {}},
        {"not a PNG", {'J', 'F', 'I', 'F', 0, 1, 2, 3, 4, 5, 6, 7}},
        {"truncated", truncated},
        {"corrupt image data", corrupt},
    };
    for (const Case& c : cases) {
        try {
            cap::decode_png(c.bytes.data(), c.bytes.size(), kRoomy);
            ADD_FAILURE() << c.name << ": decoded";
        } catch (const cap::SourceError& e) {
            EXPECT_NE(std::string(e.what()).find("PNG"), std::string::npos)
                << c.name << ": " << e.what();
        }
    }
}

// ---- images larger than the desktop -------------------------------------------

// CRC-32 of PNG chunks (ISO 3309, as the PNG specification gives it), bit by bit.
std::uint32_t png_crc(const std::uint8_t* bytes, std::size_t size) {
    std::uint32_t crc = 0xffffffffu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= bytes[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xffffffffu;
}

void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(v >> shift));
}

void put_chunk(std::vector<std::uint8_t>& out, const char* type,
               const std::vector<std::uint8_t>& data) {
    put_be32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<std::uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    out.insert(out.end(), typed.begin(), typed.end());
    put_be32(out, png_crc(typed.data(), typed.size()));
}

// A PNG that is almost only a header: signature, IHDR (8-bit RGB), an IDAT
// of an empty zlib stream, IEND. Nothing of its pixels exists; a decoder
// that trusts the header allocates for them.
std::vector<std::uint8_t> header_only_png(std::uint32_t width, std::uint32_t height) {
    std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<std::uint8_t> ihdr;
    put_be32(ihdr, width);
    put_be32(ihdr, height);
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // depth 8, RGB, deflate, no filter, no interlace
    put_chunk(out, "IHDR", ihdr);
    put_chunk(out, "IDAT", {0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01});
    put_chunk(out, "IEND", {});
    return out;
}

// A real decompression bomb: a 16000 x 16000 grey PNG of one value, written
// row by row (about 0.25 MB; 1 GB once decoded to RGBA).
std::vector<std::uint8_t> bomb_png(std::uint32_t side) {
    std::vector<std::uint8_t> out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t length) {
            auto* sink = static_cast<std::vector<std::uint8_t>*>(png_get_io_ptr(p));
            sink->insert(sink->end(), data, data + length);
        },
        nullptr);
    png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 9);
    png_write_info(png, info);
    std::vector<std::uint8_t> row(side, 0);
    for (std::uint32_t y = 0; y < side; ++y) png_write_row(png, row.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// "" when the image passed the size check (it may still fail to decode:
// a header-only file has no pixels); else the refusal's text.
std::string size_refusal(const std::vector<std::uint8_t>& bytes, const cap::ImageLimits& limits) {
    try {
        cap::decode_png(bytes.data(), bytes.size(), limits);
    } catch (const cap::ImageTooLarge& e) {
        return e.what();
    } catch (const cap::SourceError&) {
    }
    return "";
}

TEST(PortalPng, RefusesImagesLargerThanTheDesktopBeforeDecoding) {
    // Limits: twice the desktop's physical size in each direction, at most
    // 100 megapixels. Values from that rule, worked by hand.
    struct Case {
        const char* name;
        std::uint32_t width, height;   // in the PNG's header
        std::uint64_t desk_w, desk_h;  // the desktop, physical pixels
        bool refused;
    };
    const Case cases[] = {
        {"the desktop's own size", 1280, 800, 1280, 800, false},
        {"twice the desktop (a denser portal)", 2560, 1600, 1280, 800, false},
        {"one column too wide", 2561, 1600, 1280, 800, true},
        {"one row too tall", 2560, 1601, 1280, 800, true},
        {"a 10^6 x 10^6 header (std::bad_alloc before)", 1'000'000, 1'000'000, 1280, 800, true},
        {"over 100 megapixels on a huge desktop", 10'001, 10'000, 8000, 6000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string refusal = size_refusal(header_only_png(c.width, c.height),
                                                 cap::screenshot_limits(c.desk_w, c.desk_h));
        EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
        if (c.refused) {
            EXPECT_NE(refusal.find(std::to_string(c.width) + "x" + std::to_string(c.height)),
                      std::string::npos)
                << refusal;
        }
    }

    // The 747 KB bomb of the report: refused for a 1280 x 800 monitor.
    const auto bomb = bomb_png(16000);
    EXPECT_LT(bomb.size(), 1'000'000u);
    EXPECT_NE(size_refusal(bomb, cap::screenshot_limits(1280, 800)).find("16000x16000"),
              std::string::npos);
}

// ---- the first monitor in the portal's image ---------------------------------

TEST(PortalArea, FindsTheMonitorInAnImageOfTheWholeDesktop) {
    struct Case {
        const char* name;
        cap::LogicalRect desktop, monitor;
        float scale;
        cap::PixelRect request;
        std::uint32_t image_width, image_height;
        cap::PixelRect expected;
    };
    const Case cases[] = {
        {"one monitor, the whole image",
         {0, 0, 1280, 720},
         {0, 0, 1280, 720},
         1.0f,
         {0, 0, 1280, 720},
         1280,
         720,
         {0, 0, 1280, 720}},
        {"one monitor at scale 2: physical pixels",
         {0, 0, 1280, 720},
         {0, 0, 1280, 720},
         2.0f,
         {0, 0, 2560, 1440},
         2560,
         1440,
         {0, 0, 2560, 1440}},
        {"first monitor right of the second",
         {0, 0, 3200, 1080},
         {1280, 0, 1920, 1080},
         1.0f,
         {0, 0, 1920, 1080},
         3200,
         1080,
         {1280, 0, 1920, 1080}},
        {"desktop with a negative origin",
         {-1920, 0, 3840, 1080},
         {0, 0, 1920, 1080},
         1.0f,
         {0, 0, 1920, 1080},
         3840,
         1080,
         {1920, 0, 1920, 1080}},
        {"a part of the monitor",
         {0, 0, 1280, 720},
         {0, 0, 1280, 720},
         1.0f,
         {600, 300, 100, 120},
         1280,
         720,
         {600, 300, 100, 120}},
        // The portal drew the desktop at scale 2 for a scale-1 monitor: the
        // area is the monitor's at the image's density.
        {"image denser than the monitor",
         {0, 0, 2000, 1000},
         {1000, 0, 1000, 1000},
         1.0f,
         {0, 0, 1000, 1000},
         4000,
         2000,
         {2000, 0, 2000, 2000}},
        {"request beyond the image is clipped",
         {0, 0, 1280, 720},
         {0, 0, 1280, 720},
         1.0f,
         {1200, 700, 200, 200},
         1280,
         720,
         {1200, 700, 80, 20}},
        {"monitor outside the image",
         {0, 0, 1280, 720},
         {5000, 0, 1280, 720},
         1.0f,
         {0, 0, 1280, 720},
         1280,
         720,
         {1280, 0, 0, 720}},
        {"empty desktop", {0, 0, 0, 0}, {0, 0, 0, 0}, 1.0f, {0, 0, 10, 10}, 10, 10, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        const cap::PixelRect got = cap::area_in_image(c.desktop, c.monitor, c.scale, c.request,
                                                      c.image_width, c.image_height);
        EXPECT_EQ(
            (std::array<int, 4>{got.x, got.y, got.width, got.height}),
            (std::array<int, 4>{c.expected.x, c.expected.y, c.expected.width, c.expected.height}))
            << c.name;
    }
}

TEST(PortalArea, CropCopiesExactlyTheArea) {
    const int w = 5, h = 3;
    const auto rgba = picture_rgba(w, h);
    cap::RgbaImage image = cap::RgbaImage::allocate(w, h);
    std::memcpy(image.pixels.get(), rgba.data(), rgba.size());
    const cap::RgbaImage part = cap::crop(image, {1, 1, 3, 2});
    ASSERT_EQ(part.width, 3u);
    ASSERT_EQ(part.height, 2u);
    for (int y = 0; y < 2; ++y) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(0, std::memcmp(part.pixels.get() + (y * 3 + x) * 4,
                                     rgba.data() + ((y + 1) * w + (x + 1)) * 4, 4))
                << x << "," << y;
        }
    }
}

}  // namespace
