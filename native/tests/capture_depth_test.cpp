// The X11 screen source on servers of its own (Xvfb, no window manager):
// 16-bit (5-6-5) and 30-bit (10-10-10) visuals come back with the colours
// that were drawn, a process killed in the middle of a capture leaves no
// shared-memory segment behind, and the kept connection and segment follow
// a change of the screen's size and are given up after the idle time.
// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
// clang-format off
#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "capture/screen_source.h"
#include "capture/screen_source_x11.h"
#include "capture_decode.h"
#include "xvfb_server.h"

extern char** environ;

namespace cap = kestrova::capture;
namespace {

using namespace std::chrono_literals;

// Points this process (and what it starts) at `display` for one scope.
class UseDisplay {
  public:
    explicit UseDisplay(const std::string& display) {
        if (const char* d = std::getenv("DISPLAY")) saved_ = d;
        setenv("DISPLAY", display.c_str(), 1);
    }
    ~UseDisplay() {
        if (saved_.empty()) {
            unsetenv("DISPLAY");
        } else {
            setenv("DISPLAY", saved_.c_str(), 1);
        }
    }

  private:
    std::string saved_;
};

struct Rgb {
    int r, g, b;
};

// Colours with values that fall between the steps of 5- and 6-bit channels.
const Rgb kBands[4] = {{200, 30, 30}, {30, 180, 40}, {40, 50, 220}, {255, 255, 255}};

// Fills the screen with four vertical bands, the pixel of each colour chosen
// by the server (XAllocColor), and keeps the window until destroyed. Band i
// has colour kBands[(i + rotation) % 4].
class Bands {
  public:
    explicit Bands(int rotation = 0) : rotation_(rotation) {
        display_ = XOpenDisplay(nullptr);
        if (!display_) return;
        const int screen = DefaultScreen(display_);
        width_ = DisplayWidth(display_, screen);
        height_ = DisplayHeight(display_, screen);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = True;
        attributes.background_pixel = BlackPixel(display_, screen);
        window_ = XCreateWindow(display_, RootWindow(display_, screen), 0, 0,
                                static_cast<unsigned>(width_), static_cast<unsigned>(height_), 0,
                                CopyFromParent, InputOutput, CopyFromParent,
                                CWOverrideRedirect | CWBackPixel, &attributes);
        XSelectInput(display_, window_, ExposureMask);
        XMapRaised(display_, window_);
        XEvent event;
        do XNextEvent(display_, &event);
        while (event.type != Expose);
        GC gc = XCreateGC(display_, window_, 0, nullptr);
        const Colormap colormap = DefaultColormap(display_, screen);
        for (int i = 0; i < 4; ++i) {
            XColor colour{};
            const Rgb want = colour_of(i);
            colour.red = static_cast<unsigned short>(want.r * 257);
            colour.green = static_cast<unsigned short>(want.g * 257);
            colour.blue = static_cast<unsigned short>(want.b * 257);
            XAllocColor(display_, colormap, &colour);
            XSetForeground(display_, gc, colour.pixel);
            XFillRectangle(display_, window_, gc, i * width_ / 4, 0,
                           static_cast<unsigned>(width_ / 4), static_cast<unsigned>(height_));
        }
        XFreeGC(display_, gc);
        XSync(display_, False);
    }
    ~Bands() {
        if (!display_) return;
        XDestroyWindow(display_, window_);
        XCloseDisplay(display_);
    }
    bool ok() const { return display_ != nullptr; }
    int depth() const { return DefaultDepth(display_, DefaultScreen(display_)); }
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb colour_of(int band) const { return kBands[(band + rotation_) % 4]; }

  private:
    int rotation_ = 0;
    Display* display_ = nullptr;
    Window window_ = 0;
    int width_ = 0, height_ = 0;
};

struct DepthCase {
    const char* name;
    int depth;
    int tolerance;  // one step of the narrowest channel on the 8-bit scale
};

const DepthCase kDepths[] = {
    {"16-bit 5-6-5", 16, 9},     // 255 / 31 = 8.2
    {"30-bit 10-10-10", 30, 1},  // 255 / 1023 = 0.25: exact up to rounding
    {"24-bit (the usual case)", 24, 0},
};

// The decoded screenshot shows the four bands of `bands`, sampled in the
// middle of each (more than 38 pixels from an edge, so a blur leaves them).
void expect_bands(const cap::ScreenshotResult& shot, const Bands& bands, int tolerance) {
    constexpr std::string_view kPrefix = "data:image/jpeg;base64,";
    ASSERT_EQ(shot.base64_image.compare(0, kPrefix.size(), kPrefix), 0);
    const auto jpeg =
        kestrova::capture::testing::decode_jpeg(kestrova::capture::testing::decode_base64(
            std::string_view(shot.base64_image).substr(kPrefix.size())));
    ASSERT_EQ(jpeg.width, static_cast<int>(shot.width));
    ASSERT_EQ(jpeg.height, static_cast<int>(shot.height));
    const int quarter = static_cast<int>(shot.width) / 4;
    for (int band = 0; band < 4; ++band) {
        const std::size_t at =
            (static_cast<std::size_t>(jpeg.height / 2) * static_cast<std::size_t>(jpeg.width) +
             static_cast<std::size_t>(band * quarter + quarter / 2)) *
            3;
        const Rgb want = bands.colour_of(band);
        EXPECT_NEAR(jpeg.rgb[at], want.r, tolerance) << "band " << band;
        EXPECT_NEAR(jpeg.rgb[at + 1], want.g, tolerance) << "band " << band;
        EXPECT_NEAR(jpeg.rgb[at + 2], want.b, tolerance) << "band " << band;
    }
}

TEST(CaptureDepth, DeepAndShallowVisualsKeepTheirColours) {
    for (const DepthCase& c : kDepths) {
        SCOPED_TRACE(c.name);
        XvfbServer server("640x360x" + std::to_string(c.depth));
        ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
        UseDisplay use(server.name());
        Bands bands;
        ASSERT_TRUE(bands.ok());
        ASSERT_EQ(bands.depth(), c.depth);
        for (const bool shared_memory : {true, false}) {
            SCOPED_TRACE(shared_memory ? "shared memory" : "XGetImage");
            const auto source = cap::make_x11_source(shared_memory);
            const auto displays = source->list_displays();
            ASSERT_EQ(displays.size(), 1u);
            const cap::RgbaImage image = source->capture(displays[0], 0, 0, 640, 360);
            ASSERT_EQ(image.width, 640u);
            ASSERT_EQ(image.height, 360u);
            for (int band = 0; band < 4; ++band) {
                const int x = band * 160 + 80;
                const std::uint8_t* p = image.pixels.get() + (std::size_t{180} * 640 + x) * 4;
                const Rgb want = kBands[band];
                EXPECT_NEAR(p[0], want.r, c.tolerance) << "band " << band;
                EXPECT_NEAR(p[1], want.g, c.tolerance) << "band " << band;
                EXPECT_NEAR(p[2], want.b, c.tolerance) << "band " << band;
                EXPECT_EQ(p[3], 255);
            }
        }
        // What the page asks for: a screenshot, not the placeholder's error,
        // with the colours drawn (encoded from the server's own buffer where
        // its layout allows, converted otherwise; JPEG error on top).
        for (const bool blur : {false, true}) {
            SCOPED_TRACE(blur ? "take_screenshot, blurred" : "take_screenshot");
            const cap::ScreenshotResult shot = cap::take_screenshot(blur);
            ASSERT_EQ(shot.width, 640u);
            ASSERT_EQ(shot.height, 360u);
            expect_bands(shot, bands, c.tolerance + 6);
        }
    }
}

struct Segment {
    int shmid = 0;
    unsigned perms = 0;
    pid_t creator = 0;
    int attached = 0;
};

// The System V segments of the machine (/proc/sysvipc/shm: key shmid perms
// size cpid lpid nattch ...).
std::vector<Segment> segments_created_by(pid_t pid) {
    std::vector<Segment> out;
    std::ifstream in("/proc/sysvipc/shm");
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        long long key = 0, size = 0;
        Segment s;
        pid_t last = 0;
        std::string perms;
        fields >> key >> s.shmid >> perms >> size >> s.creator >> last >> s.attached;
        s.perms = static_cast<unsigned>(std::stoul(perms, nullptr, 8));
        if (s.creator == pid) out.push_back(s);
    }
    return out;
}

template <typename Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit, std::chrono::milliseconds step = 1ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(step);
    }
    return pred();
}

TEST(CaptureShm, KillDuringCaptureLeavesNoSegment) {
    XvfbServer server("3840x2160x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    UseDisplay use(server.name());
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE("kill " + std::to_string(round + 1));
        char program[] = KESTROVA_CAPTURE_LOOP;
        char* argv[] = {program, nullptr};
        pid_t pid = 0;
        ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
        // Kill while a capture is under way: its segment exists and the
        // server has attached it too (two attachments); then a moment later,
        // while the server copies the screen into it or we convert it.
        const bool in_capture = eventually(
            [&] {
                for (const Segment& s : segments_created_by(pid))
                    if (s.attached == 2) return true;
                return false;
            },
            20s);
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + round));
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(in_capture) << "never saw a capture in progress";
        // The server detaches when it sees the connection close.
        EXPECT_TRUE(eventually([&] { return segments_created_by(pid).empty(); }, 5s, 20ms))
            << segments_created_by(pid).size() << " segment(s) left after the kill";
    }
}

// Runs xrandr on the display of this process; true when it succeeded.
bool run_xrandr(const std::vector<std::string>& words) {
    std::string command = "xrandr";
    for (const std::string& w : words) command += " " + w;
    command += " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
}

// Sets the screen (Xvfb's one output, "screen") to width x height.
bool set_screen_size(int width, int height) {
    const std::string mode = std::to_string(width) + "x" + std::to_string(height);
    // A mode only needs its size on a virtual server; adding one twice fails harmlessly.
    run_xrandr({"--newmode", mode, "0", std::to_string(width), "0", "0", "0",
                std::to_string(height), "0", "0", "0"});
    run_xrandr({"--addmode", "screen", mode});
    return run_xrandr({"--output", "screen", "--mode", mode});
}

// This process's segments made after this point: earlier tests of the
// binary may still hold one of the process-wide source on a server that has
// gone (the next call through that source gives it up).
class NewSegments {
  public:
    NewSegments() : before_(segments_created_by(::getpid())) {}
    std::vector<Segment> operator()() const {
        std::vector<Segment> out;
        for (const Segment& s : segments_created_by(::getpid())) {
            bool old = false;
            for (const Segment& b : before_) old = old || b.shmid == s.shmid;
            if (!old) out.push_back(s);
        }
        return out;
    }

  private:
    std::vector<Segment> before_;
};

TEST(CaptureKeep, ScreenSizeChangeBetweenCapturesGivesCorrectImages) {
    const NewSegments ours;
    XvfbServer server("1920x1080x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    UseDisplay use(server.name());
    struct Step {
        int width, height;
    };
    // Larger, smaller, larger again: a segment or a screen bound kept from
    // the old size would refuse the larger screen, cut the image or read
    // past the segment.
    const Step steps[] = {{800, 600}, {1920, 1080}, {1280, 720}, {1920, 1080}};
    for (const bool shared_memory : {true, false}) {
        SCOPED_TRACE(shared_memory ? "shared memory" : "XGetImage");
        const auto source = cap::make_x11_source(shared_memory);
        int rotation = 0;
        for (const Step& step : steps) {
            SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height));
            ASSERT_TRUE(set_screen_size(step.width, step.height));
            Bands bands(rotation++);  // other colours at every step: no stale pixels pass
            ASSERT_TRUE(bands.ok());
            ASSERT_EQ(bands.width(), step.width);
            const cap::ScreenshotResult shot = cap::take_screenshot(*source, false);
            EXPECT_EQ(shot.width, static_cast<std::uint32_t>(step.width));
            EXPECT_EQ(shot.height, static_cast<std::uint32_t>(step.height));
            expect_bands(shot, bands, 6);
            // The segment of the old size is gone; one of the new size is kept.
            if (shared_memory) {
                EXPECT_EQ(ours().size(), 1u);
            }
        }
    }
    EXPECT_TRUE(eventually([&] { return ours().empty(); }, 5s, 20ms));
}

// A clock that moves only when the test says so.
class HandClock final : public cap::CaptureClock {
  public:
    time_point now() const override { return time_point(std::chrono::nanoseconds(now_.load())); }
    std::chrono::steady_clock::duration pause_until(time_point) const override { return 1ms; }
    void advance(std::chrono::seconds by) { now_ += std::chrono::nanoseconds(by).count(); }

  private:
    std::atomic<std::int64_t> now_{std::chrono::nanoseconds(1h).count()};
};

TEST(CaptureKeep, SegmentIsKeptBetweenCallsAndReleasedAfterTheIdleTime) {
    XvfbServer server("640x360x24");
    ASSERT_FALSE(server.name().empty()) << "Xvfb did not start";
    UseDisplay use(server.name());
    Bands bands;
    ASSERT_TRUE(bands.ok());
    HandClock clock;
    const NewSegments ours;
    const auto source = cap::make_x11_source(true, cap::KeepPolicy{60s, &clock});
    // Attached here and on the server, one segment whatever the number of calls.
    const auto kept_segment = [&] {
        const auto s = ours();
        return s.size() == 1 && s[0].attached == 2;
    };

    cap::take_screenshot(*source, false);
    ASSERT_TRUE(kept_segment());
    const int shmid = ours()[0].shmid;
    clock.advance(40s);
    cap::take_screenshot(*source, true);
    ASSERT_TRUE(kept_segment());
    EXPECT_EQ(ours()[0].shmid, shmid) << "a new segment for a call at the same size";
    // 59 s after the last call: still kept (the reaper runs every real
    // millisecond with this clock, so 200 ms gives it many chances to err).
    clock.advance(59s);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(kept_segment()) << "released before the idle time";
    clock.advance(2s);
    EXPECT_TRUE(eventually([&] { return ours().empty(); }, 5s, 5ms)) << "kept after the idle time";
    // The next call connects again and works as the first.
    const cap::ScreenshotResult shot = cap::take_screenshot(*source, false);
    expect_bands(shot, bands, 6);
    EXPECT_TRUE(kept_segment());
}

}  // namespace
