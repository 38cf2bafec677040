// take_screenshot on Windows under Wine: monitor enumeration and the GDI
// source against a screen of known colours drawn by a Wine program (Wine's
// GDI reads the X server's pixels exactly), DXGI duplication where it
// works (Wine has none), and the whole command with and without blur.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "capture/capture.h"
#include "capture/screen_source_win32.h"
#include "capture_decode.h"
#include "child_process.h"

namespace kestrova::capture {
namespace {

using test::Child;

struct Rgb {
    int r, g, b;
};
constexpr Rgb kBlock{200, 40, 90};    // the top-left 400 x 300
constexpr Rgb kScreen{20, 160, 220};  // everywhere else

class CaptureWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(colours_.started());
        ASSERT_EQ(colours_.next_line(), "ready") << colours_.output();
        // Painted and composed by the X server before the first capture.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    Child colours_{std::string("\"") + KESTROVA_COLOR_WINDOW_EXE + "\" c8285a 14a0dc"};
};

void expect_pixel(const std::uint8_t* rgba, std::uint32_t width, int x, int y, Rgb want) {
    const std::uint8_t* p = rgba + (static_cast<std::size_t>(y) * width + x) * 4;
    EXPECT_EQ((Rgb{p[0], p[1], p[2]}).r, want.r) << "at " << x << "," << y;
    EXPECT_EQ(p[1], want.g) << "at " << x << "," << y;
    EXPECT_EQ(p[2], want.b) << "at " << x << "," << y;
    EXPECT_EQ(p[3], 255) << "at " << x << "," << y;
}

TEST_F(CaptureWin32, GdiSourceGivesTheScreensPixelsExactly) {
    const auto source = make_gdi_source();
    const std::vector<DisplayInfo> displays = source->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    const DisplayInfo& d = displays[0];
    EXPECT_EQ(d.x, 0);
    EXPECT_EQ(d.y, 0);
    EXPECT_EQ(d.width, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CXSCREEN)));
    EXPECT_EQ(d.height, static_cast<std::uint32_t>(::GetSystemMetrics(SM_CYSCREEN)));
    EXPECT_FLOAT_EQ(d.scale_factor, 1.0f);

    const RgbaImage image = source->capture(d, 0, 0, static_cast<std::int32_t>(d.width),
                                            static_cast<std::int32_t>(d.height));
    ASSERT_EQ(image.width, d.width);
    ASSERT_EQ(image.height, d.height);
    // Corners of the block and of the screen: rows top to bottom, red first.
    for (const auto& [x, y] : {std::pair{0, 0}, {399, 0}, {0, 299}, {399, 299}})
        expect_pixel(image.pixels.get(), image.width, x, y, kBlock);
    for (const auto& [x, y] : {std::pair{400, 0}, {0, 300}, {int(d.width) - 1, int(d.height) - 1}})
        expect_pixel(image.pixels.get(), image.width, x, y, kScreen);

    // A rectangle of the display: relative to its top-left corner.
    const RgbaImage part = source->capture(d, 390, 290, 20, 20);
    ASSERT_EQ(part.width, 20u);
    expect_pixel(part.pixels.get(), 20, 9, 9, kBlock);
    expect_pixel(part.pixels.get(), 20, 10, 10, kScreen);
}

TEST_F(CaptureWin32, DxgiDuplicationWhereItWorksElseAnError) {
    const auto source = make_dxgi_source();
    const std::vector<DisplayInfo> displays = source->list_displays();
    ASSERT_FALSE(displays.empty());
    try {
        const RgbaImage image = source->capture(displays[0], 0, 0, 500, 400);
        expect_pixel(image.pixels.get(), image.width, 10, 10, kBlock);
        expect_pixel(image.pixels.get(), image.width, 450, 350, kScreen);
    } catch (const SourceError& e) {
        // Wine: the desktop cannot be duplicated; the command then uses GDI.
        EXPECT_NE(std::string(e.what()).find("failed with error code"), std::string::npos) << e.what();
    }
}

void expect_near(const testing::DecodedJpeg& jpeg, int x, int y, Rgb want, int tolerance) {
    const std::uint8_t* p = jpeg.rgb.data() + (static_cast<std::size_t>(y) * jpeg.width + x) * 3;
    EXPECT_NEAR(p[0], want.r, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[1], want.g, tolerance) << "at " << x << "," << y;
    EXPECT_NEAR(p[2], want.b, tolerance) << "at " << x << "," << y;
}

TEST_F(CaptureWin32, CommandEncodesTheFirstDisplayAndBlursOnRequest) {
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    for (const bool blur : {false, true}) {
        SCOPED_TRACE(blur ? "blurred" : "sharp");
        const ScreenshotResult result = take_screenshot(blur);
        EXPECT_EQ(result.width, static_cast<std::uint32_t>(width));
        EXPECT_EQ(result.height, static_cast<std::uint32_t>(height));
        EXPECT_EQ(result.is_blurred, blur);
        const std::string prefix = "data:image/jpeg;base64,";
        ASSERT_EQ(result.base64_image.rfind(prefix, 0), 0u);
        const testing::DecodedJpeg jpeg =
            testing::decode_jpeg(testing::decode_base64(result.base64_image.substr(prefix.size())));
        ASSERT_EQ(jpeg.width, width);
        ASSERT_EQ(jpeg.height, height);
        // Far from the block's edge both look the same (quality 75 moves a
        // flat colour by a few levels at most).
        expect_near(jpeg, 150, 150, kBlock, 4);
        expect_near(jpeg, 1000, 700, kScreen, 4);
        // At the edge only the blur mixes the two colours.
        const std::uint8_t* edge = jpeg.rgb.data() + (static_cast<std::size_t>(150) * width + 399) * 3;
        if (blur) {
            EXPECT_GT(edge[0], kScreen.r + 40) << "mixed, red between the two";
            EXPECT_LT(edge[0], kBlock.r - 40);
        } else {
            EXPECT_NEAR(edge[0], kBlock.r, 12);
        }
    }
}

}  // namespace
}  // namespace kestrova::capture
