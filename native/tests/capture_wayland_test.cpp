// take_screenshot in a real Wayland session (headless sway, the desktop
// portal with its wlr backend): GDK runs on Wayland, so the portal source is
// chosen; a full-screen window drawn by the test comes back with its colours
// in their places, after JPEG decoding by libjpeg; blurred when asked; the
// portal's file does not stay behind.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "capture/screen_source.h"
#include "capture/screen_source_portal.h"
#include "capture_decode.h"
#include "common/command_error.h"
#include "wayland_client.h"

namespace cap = kestrova::capture;
namespace capt = kestrova::capture::testing;
using kestrova::testing::ColourGrid;
using kestrova::testing::Rgb;

namespace {

capt::DecodedJpeg decode(const cap::ScreenshotResult& result) {
    const std::string prefix = "data:image/jpeg;base64,";
    EXPECT_EQ(result.base64_image.rfind(prefix, 0), 0u);
    return capt::decode_jpeg(
        capt::decode_base64(std::string_view(result.base64_image).substr(prefix.size())));
}

Rgb pixel(const capt::DecodedJpeg& d, int x, int y) {
    const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(y) * d.width + x) * 3];
    return {p[0], p[1], p[2]};
}

void expect_near(const Rgb& got, const Rgb& want, int tolerance, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

// The wlr backend writes its file at this fixed place (grim's output).
const std::filesystem::path kWlrPortalFile = "/tmp/out.png";

class PortalCapture : public ::testing::Test {
  protected:
    ColourGrid grid_;
};

TEST_F(PortalCapture, ScreenshotIsTheOutputWithTheColoursWhereTheyWereDrawn) {
    const cap::ScreenshotResult result = cap::take_screenshot(false);
    EXPECT_FALSE(result.is_blurred);
    // The session's one output: 1280 x 720 at scale 1.
    ASSERT_EQ(result.width, 1280u);
    ASSERT_EQ(result.height, 720u);
    const capt::DecodedJpeg d = decode(result);
    ASSERT_EQ(d.width, 1280);
    ASSERT_EQ(d.height, 720);
    for (int y = 40; y < 720; y += 80) {
        for (int x = 40; x < 1280; x += 80) {
            if (std::abs(x - 640) < 16 || std::abs(y - 360) < 16)
                continue;  // JPEG blocks at an edge
            expect_near(pixel(d, x, y), ColourGrid::colour_at(x, y, 1280, 720), 8,
                        "at " + std::to_string(x) + "," + std::to_string(y));
        }
    }
    EXPECT_FALSE(std::filesystem::exists(kWlrPortalFile)) << "the portal's file was left behind";
}

TEST_F(PortalCapture, BlurredScreenshotMixesTheQuadrantsOnlyNearTheirEdges) {
    const cap::ScreenshotResult result = cap::take_screenshot(true);
    EXPECT_TRUE(result.is_blurred);
    const capt::DecodedJpeg d = decode(result);
    ASSERT_EQ(d.width, 1280);
    ASSERT_EQ(d.height, 720);
    // More than 38 px from any edge: untouched; on the vertical edge in the
    // top half: between the red and the green quadrant.
    expect_near(pixel(d, 320, 180), ColourGrid::kColours[0], 8, "inside the top-left quadrant");
    expect_near(pixel(d, 960, 540), ColourGrid::kColours[3], 8, "inside the bottom-right quadrant");
    const Rgb edge = pixel(d, 640, 180);
    EXPECT_GT(edge.r, ColourGrid::kColours[1].r + 40);
    EXPECT_LT(edge.r, ColourGrid::kColours[0].r - 40);
    EXPECT_GT(edge.g, ColourGrid::kColours[0].g + 40);
    EXPECT_LT(edge.g, ColourGrid::kColours[1].g - 40);
}

TEST_F(PortalCapture, PortalSourceListsGdksMonitor) {
    const auto source = cap::make_portal_source();
    const auto displays = source->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, 1280u);
    EXPECT_EQ(displays[0].height, 720u);
    EXPECT_EQ(displays[0].scale_factor, 1.0f);
    // A part of the display: the portal's image cropped to it.
    const cap::RgbaImage part = source->capture(displays[0], 600, 300, 100, 120);
    ASSERT_EQ(part.width, 100u);
    ASSERT_EQ(part.height, 120u);
    for (std::uint32_t y = 0; y < part.height; y += 7) {
        for (std::uint32_t x = 0; x < part.width; x += 7) {
            const std::uint8_t* p = part.pixels.get() + (y * part.width + x) * 4;
            const Rgb want = ColourGrid::colour_at(static_cast<int>(600 + x),
                                                   static_cast<int>(300 + y), 1280, 720);
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}),
                      (std::array<int, 4>{want.r, want.g, want.b, 255}))
                << "at " << x << "," << y;
        }
    }
}

TEST(CaptureBackend, ForcedX11InAWaylandSessionWithoutAnXServerFailsWithTheX11Error) {
    setenv("KESTROVA_CAPTURE", "x11", 1);
    try {
        cap::take_screenshot(false);
        unsetenv("KESTROVA_CAPTURE");
        FAIL() << "an X11 capture without an X server succeeded";
    } catch (const kestrova::CommandError& e) {
        unsetenv("KESTROVA_CAPTURE");
        EXPECT_NE(std::string(e.what()).find("Cannot open X display"), std::string::npos)
            << e.what();
    }
}

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    g_set_prgname("kestrova-capture-test");
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no Wayland display (run under scripts/with-wayland)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
