// The X11 screen source on a real Xvfb display (1920x1080, one RandR output):
// a window painted by the test comes back with its geometry and colours.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <array>
#include <cstdlib>
#include <string>

#include "capture/screen_source.h"
#include "capture/screen_source_x11.h"
#include "capture_decode.h"
#include "common/command_error.h"

namespace cap = kestrova::capture;
namespace capt = kestrova::capture::testing;
namespace {

struct Rgb {
    int r, g, b;
};

// Four coloured bands across a full-screen override-redirect window (the
// window manager leaves it where it is, undecorated).
const Rgb kBands[4] = {{200, 30, 30}, {30, 180, 40}, {40, 50, 220}, {240, 240, 60}};

class PaintedScreen : public ::testing::Test {
protected:
    void SetUp() override {
        display_ = XOpenDisplay(nullptr);
        ASSERT_NE(display_, nullptr) << "no X display";
        const int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0, static_cast<unsigned>(width_),
                                static_cast<unsigned>(height_), 0, CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(display_, window_, ExposureMask);
        XMapRaised(display_, window_);
        XEvent event;
        do XNextEvent(display_, &event);
        while (event.type != Expose);
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        for (int i = 0; i < 4; ++i) {
            const Rgb c = kBands[i];
            XSetForeground(display_, gc, static_cast<unsigned long>(c.r << 16 | c.g << 8 | c.b));
            XFillRectangle(display_, window_, gc, i * width_ / 4, 0, static_cast<unsigned>(width_ / 4),
                           static_cast<unsigned>(height_));
        }
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    void TearDown() override {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    // The colour the test painted at screen x.
    Rgb band_at(int x) const { return kBands[x * 4 / width_]; }

    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
};

class CapturePaths : public PaintedScreen, public ::testing::WithParamInterface<bool> {};

TEST_P(CapturePaths, ListsTheScreenAndCopiesItsExactPixels) {
    const auto source = cap::make_x11_source(GetParam());
    const auto displays = source->list_displays();
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].width, static_cast<std::uint32_t>(width_));
    EXPECT_EQ(displays[0].height, static_cast<std::uint32_t>(height_));
    EXPECT_EQ(displays[0].scale_factor, 1.0f);

    // A rectangle that crosses band boundaries, away from the corner.
    const cap::RgbaImage image = source->capture(displays[0], 400, 100, 700, 300);
    ASSERT_EQ(image.width, 700u);
    ASSERT_EQ(image.height, 300u);
    ASSERT_GE(image.size, 700u * 300u * 4u);
    for (std::uint32_t y = 0; y < 300; y += 37) {
        for (std::uint32_t x = 0; x < 700; x += 13) {
            const std::uint8_t* p = image.pixels.get() + (y * 700 + x) * 4;
            const Rgb want = band_at(static_cast<int>(400 + x));
            ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{want.r, want.g, want.b, 255}))
                << "at " << x << "," << y;
        }
    }
}

TEST_P(CapturePaths, RectangleOutsideTheScreenIsTheSourcesError) {
    const auto source = cap::make_x11_source(GetParam());
    const auto displays = source->list_displays();
    try {
        source->capture(displays[0], 1900, 0, 100, 10);
        FAIL();
    } catch (const cap::SourceError& e) {
        EXPECT_NE(std::string(e.what()).find("outside the screen"), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(X11, CapturePaths, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "SharedMemory" : "GetImage"; });

std::vector<Rgb> decoded_band_colours(const cap::ScreenshotResult& result, int screen_x0) {
    const std::string prefix = "data:image/jpeg;base64,";
    const capt::DecodedJpeg d = capt::decode_jpeg(capt::decode_base64(std::string_view(result.base64_image).substr(prefix.size())));
    EXPECT_EQ(d.width, static_cast<int>(result.width));
    EXPECT_EQ(d.height, static_cast<int>(result.height));
    std::vector<Rgb> colours;
    for (int x = 0; x < d.width; ++x) {
        (void)screen_x0;
        const std::uint8_t* p = &d.rgb[(static_cast<std::size_t>(d.height / 2) * d.width + x) * 3];
        colours.push_back({p[0], p[1], p[2]});
    }
    return colours;
}

void expect_near(const Rgb& got, const Rgb& want, int tolerance, const std::string& where) {
    EXPECT_NEAR(got.r, want.r, tolerance) << where;
    EXPECT_NEAR(got.g, want.g, tolerance) << where;
    EXPECT_NEAR(got.b, want.b, tolerance) << where;
}

TEST_F(PaintedScreen, ScreenshotIsTheWholeScreenWithItsColours) {
    const cap::ScreenshotResult result = cap::take_screenshot(false);
    EXPECT_EQ(result.width, static_cast<std::uint32_t>(width_));
    EXPECT_EQ(result.height, static_cast<std::uint32_t>(height_));
    const auto colours = decoded_band_colours(result, 0);
    // Sample each band well inside it: JPEG error only, no blur.
    for (int x = 20; x < width_; x += width_ / 16) {
        if (std::abs((x * 4 / width_) * width_ / 4 - x) < 16) continue;  // next to a band edge
        expect_near(colours[static_cast<std::size_t>(x)], band_at(x), 6, "x " + std::to_string(x));
    }
}

TEST_F(PaintedScreen, BlurredScreenshotMixesBandsOnlyNearTheirEdges) {
    const cap::ScreenshotResult result = cap::take_screenshot(true);
    EXPECT_TRUE(result.is_blurred);
    const auto colours = decoded_band_colours(result, 0);
    const int quarter = width_ / 4;
    // Far (more than 38 px) from an edge the colour is untouched; at an edge
    // it lies between the two bands.
    expect_near(colours[static_cast<std::size_t>(quarter / 2)], kBands[0], 6, "inside band 0");
    const Rgb edge = colours[static_cast<std::size_t>(quarter)];
    EXPECT_GT(edge.r, kBands[1].r + 40);
    EXPECT_LT(edge.r, kBands[0].r - 40);
}

// Two logical monitors defined on the single output; the server lists the
// first defined one first, and only that one is captured.
TEST_F(PaintedScreen, OnlyTheFirstMonitorOfTheServerIsCaptured) {
    const Window root = DefaultRootWindow(display_);
    auto define = [&](const char* name, int x, int w) {
        XRRMonitorInfo* m = XRRAllocateMonitor(display_, 0);
        m->name = XInternAtom(display_, name, False);
        m->x = x;
        m->y = 0;
        m->width = w;
        m->height = height_;
        m->mwidth = w / 4;
        m->mheight = height_ / 4;
        XRRSetMonitor(display_, root, m);
        XRRFreeMonitors(m);
    };
    const int half = width_ / 2;
    define("kestrova-right", half, width_ - half);
    define("kestrova-left", 0, half);
    XSync(display_, False);

    const auto displays = cap::make_x11_source()->list_displays();
    ASSERT_GE(displays.size(), 2u);
    EXPECT_EQ(displays[0].name, "kestrova-right");
    EXPECT_EQ(displays[0].x, half);
    const cap::ScreenshotResult result = cap::take_screenshot(false);

    XRRDeleteMonitor(display_, root, XInternAtom(display_, "kestrova-right", False));
    XRRDeleteMonitor(display_, root, XInternAtom(display_, "kestrova-left", False));
    XSync(display_, False);

    EXPECT_EQ(result.width, static_cast<std::uint32_t>(width_ - half));
    EXPECT_EQ(result.height, static_cast<std::uint32_t>(height_));
    const auto colours = decoded_band_colours(result, half);
    expect_near(colours[static_cast<std::size_t>(width_ / 8)], kBands[2], 6, "left part of the right monitor");
    expect_near(colours[static_cast<std::size_t>(width_ * 3 / 8)], kBands[3], 6, "right part of the right monitor");
}

TEST_F(PaintedScreen, GdkScaleGivesLogicalSizeAndTheCaptureStaysPhysical) {
    setenv("GDK_SCALE", "2", 1);
    const auto displays = cap::make_x11_source()->list_displays();
    const cap::ScreenshotResult result = cap::take_screenshot(false);
    unsetenv("GDK_SCALE");
    ASSERT_EQ(displays.size(), 1u);
    EXPECT_EQ(displays[0].scale_factor, 2.0f);
    EXPECT_EQ(displays[0].width, static_cast<std::uint32_t>(width_ / 2));
    EXPECT_EQ(result.width, static_cast<std::uint32_t>(width_));
    EXPECT_EQ(result.height, static_cast<std::uint32_t>(height_));
}

TEST(NoDisplay, ConnectionFailureIsTheSourcesMessage) {
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    setenv("DISPLAY", ":9876", 1);  // nothing listens there
    std::string error;
    try {
        cap::take_screenshot(false);
    } catch (const kestrova::CommandError& e) {
        error = e.what();
    }
    setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_EQ(error, "Cannot open X display \":9876\"");
}

}  // namespace
