// X11 screen source: XRandR monitors, MIT-SHM capture with an XGetImage
// fallback, conversion of the server's pixels to RGBA.
#include "capture/screen_source_x11.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xrandr.h>
#include <gdk/gdk.h>
#include <gdk/gdkx.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "capture/pixel_format.h"

namespace kestrova::capture {
namespace {

// ---- RAII owners for the X resources of one call -------------------------

struct DisplayCloser {
    void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct MonitorsFree {
    void operator()(XRRMonitorInfo* m) const { XRRFreeMonitors(m); }
};
using MonitorsPtr = std::unique_ptr<XRRMonitorInfo, MonitorsFree>;

struct ImageDestroy {
    void operator()(XImage* i) const { XDestroyImage(i); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDestroy>;

// A shared-memory segment attached here and, once `attached`, on the server.
//
// The segment is marked for removal as soon as the server has attached it:
// from then on the kernel frees it when the last attachment goes, which
// happens also when this process is killed mid-capture (the server detaches
// when the connection drops). Until the server has attached, only the
// destructor removes it, so a kill in that short window is the one way a
// segment can outlive us.
class ShmSegment {
public:
    ShmSegment() { info_.shmid = -1; info_.shmaddr = reinterpret_cast<char*>(-1); }
    ShmSegment(const ShmSegment&) = delete;
    ShmSegment& operator=(const ShmSegment&) = delete;
    ~ShmSegment() {
        if (display_) XShmDetach(display_, &info_);
        if (display_) XSync(display_, False);
        if (info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
        if (info_.shmid >= 0 && !removal_marked_) shmctl(info_.shmid, IPC_RMID, nullptr);
    }
    XShmSegmentInfo* info() { return &info_; }
    // After XShmAttach and a round trip that saw no error.
    void mark_attached(Display* display) {
        display_ = display;
        removal_marked_ = shmctl(info_.shmid, IPC_RMID, nullptr) == 0;
    }

private:
    XShmSegmentInfo info_{};
    Display* display_ = nullptr;
    bool removal_marked_ = false;
};

// Collects X protocol errors while alive instead of letting Xlib exit. The
// capture runs on one thread, so a process-wide handler is safe here.
class ErrorTrap {
public:
    explicit ErrorTrap(Display* display) : display_(display) {
        XSync(display_, False);
        last_error_ = 0;
        previous_ = XSetErrorHandler(&ErrorTrap::handle);
    }
    ~ErrorTrap() { XSetErrorHandler(previous_); }
    // Waits for the server to process every request sent so far; the first
    // error code seen since the trap was set, or 0.
    int sync() {
        XSync(display_, False);
        return last_error_;
    }

private:
    static int handle(Display*, XErrorEvent* event) {
        if (last_error_ == 0) last_error_ = event->error_code;
        return 0;
    }
    static inline int last_error_ = 0;
    Display* display_;
    int (*previous_)(Display*, XErrorEvent*) = nullptr;
};

DisplayPtr open_display() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        const char* name = std::getenv("DISPLAY");
        throw SourceError(std::string("Cannot open X display \"") + (name ? name : "") + "\"");
    }
    return DisplayPtr(display);
}

// ---- scale factor ---------------------------------------------------------

int gdk_scale_from_environment() {
    const char* value = std::getenv("GDK_SCALE");
    if (!value || !*value) return 1;
    char* end = nullptr;
    const long scale = std::strtol(value, &end, 10);
    return (*end == '\0' && scale >= 1 && scale <= 16) ? static_cast<int>(scale) : 1;
}

// GDK's scale factor of the monitor at physical (x, y). GDK is only asked
// when the process has already opened it (the application's main thread);
// otherwise its setting GDK_SCALE decides, as GDK itself would.
float scale_factor_at(int x, int y) {
    GdkDisplay* gdk_display = gdk_display_get_default();
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display)) return static_cast<float>(gdk_scale_from_environment());
    const int count = gdk_display_get_n_monitors(gdk_display);
    int fallback = 1;
    for (int i = 0; i < count; ++i) {
        GdkMonitor* monitor = gdk_display_get_monitor(gdk_display, i);
        const int scale = gdk_monitor_get_scale_factor(monitor);
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);  // in GDK's logical units
        if (i == 0) fallback = scale;
        if (area.x * scale == x && area.y * scale == y) return static_cast<float>(scale);
    }
    return static_cast<float>(fallback);
}

DisplayInfo describe(std::string name, int x, int y, int width, int height) {
    DisplayInfo info;
    info.name = std::move(name);
    info.x = x;
    info.y = y;
    info.scale_factor = scale_factor_at(x, y);
    const int scale = static_cast<int>(info.scale_factor);
    info.width = static_cast<std::uint32_t>(width / scale);
    info.height = static_cast<std::uint32_t>(height / scale);
    return info;
}

// ---- pixels ---------------------------------------------------------------

// The server's pixels (16-bit 5-6-5, 24-bit, 30-bit 10-10-10 and 32-bit
// visuals, any byte order) to RGBA with alpha 255.
RgbaImage to_rgba(const XImage& image) {
    PackedPixels pixels;
    pixels.data = reinterpret_cast<const std::uint8_t*>(image.data);
    pixels.width = static_cast<std::uint32_t>(image.width);
    pixels.height = static_cast<std::uint32_t>(image.height);
    pixels.bytes_per_line = static_cast<std::size_t>(image.bytes_per_line);
    pixels.bits_per_pixel = image.bits_per_pixel;
    pixels.lsb_first = image.byte_order == LSBFirst;
    pixels.red_mask = static_cast<std::uint32_t>(image.red_mask);
    pixels.green_mask = static_cast<std::uint32_t>(image.green_mask);
    pixels.blue_mask = static_cast<std::uint32_t>(image.blue_mask);
    if (const auto why = unsupported_layout(pixels)) {
        throw SourceError("Unsupported X pixel format: " + *why + ", depth " +
                          std::to_string(image.depth));
    }
    return packed_to_rgba(pixels);
}

// ---- the source -----------------------------------------------------------

class X11ScreenSource final : public ScreenSource {
public:
    explicit X11ScreenSource(bool use_shared_memory) : use_shared_memory_(use_shared_memory) {}

    std::vector<DisplayInfo> list_displays() override {
        const DisplayPtr display = open_display();
        Display* d = display.get();
        const Window root = DefaultRootWindow(d);
        std::vector<DisplayInfo> displays;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        const bool has_monitors = XRRQueryExtension(d, &event_base, &error_base) &&
                                  XRRQueryVersion(d, &major, &minor) && (major > 1 || (major == 1 && minor >= 5));
        if (has_monitors) {
            int count = 0;
            const MonitorsPtr monitors(XRRGetMonitors(d, root, True, &count));
            for (int i = 0; monitors && i < count; ++i) {
                const XRRMonitorInfo& m = monitors.get()[i];
                char* atom_name = m.name != None ? XGetAtomName(d, m.name) : nullptr;
                std::string name = atom_name ? atom_name : "";
                if (atom_name) XFree(atom_name);
                displays.push_back(describe(std::move(name), m.x, m.y, m.width, m.height));
            }
            return displays;
        }
        // Without RandR 1.5 the screen itself is the one display.
        const int screen = DefaultScreen(d);
        displays.push_back(describe("screen", 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)));
        return displays;
    }

    RgbaImage capture(const DisplayInfo& target, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override {
        if (width <= 0 || height <= 0) {
            throw SourceError("Invalid capture size " + std::to_string(width) + "x" + std::to_string(height));
        }
        const DisplayPtr display = open_display();
        Display* d = display.get();
        const int screen = DefaultScreen(d);
        const Window root = RootWindow(d, screen);
        const long left = long{target.x} + x;
        const long top = long{target.y} + y;
        if (left < 0 || top < 0 || left + width > DisplayWidth(d, screen) || top + height > DisplayHeight(d, screen)) {
            throw SourceError("Capture area " + std::to_string(width) + "x" + std::to_string(height) + "+" +
                              std::to_string(left) + "+" + std::to_string(top) + " lies outside the screen");
        }
        if (use_shared_memory_ && XShmQueryExtension(d)) {
            if (RgbaImage image = capture_shm(d, screen, root, static_cast<int>(left), static_cast<int>(top), width, height);
                image.pixels) {
                return image;
            }
        }
        ErrorTrap trap(d);
        const ImagePtr image(XGetImage(d, root, static_cast<int>(left), static_cast<int>(top),
                                       static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap));
        const int error = trap.sync();
        if (!image) {
            char text[256] = "unknown error";
            if (error) XGetErrorText(d, error, text, sizeof text);
            throw SourceError(std::string("XGetImage failed: ") + text);
        }
        return to_rgba(*image);
    }

private:
    // An empty image when shared memory cannot be used (e.g. a remote server
    // or another IPC namespace); the caller then falls back to XGetImage.
    static RgbaImage capture_shm(Display* d, int screen, Window root, int left, int top, int width, int height) {
        ShmSegment segment;
        XShmSegmentInfo* info = segment.info();
        const ImagePtr image(XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                                             ZPixmap, nullptr, info, static_cast<unsigned>(width),
                                             static_cast<unsigned>(height)));
        if (!image) return {};
        info->shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height,
                             IPC_CREAT | 0600);
        if (info->shmid < 0) return {};
        info->shmaddr = static_cast<char*>(shmat(info->shmid, nullptr, 0));
        if (info->shmaddr == reinterpret_cast<char*>(-1)) return {};
        image->data = info->shmaddr;
        info->readOnly = False;
        {
            ErrorTrap trap(d);
            XShmAttach(d, info);
            if (trap.sync() != 0) {
                image->data = nullptr;
                return {};
            }
        }
        segment.mark_attached(d);
        bool ok = false;
        {
            ErrorTrap trap(d);
            ok = XShmGetImage(d, root, image.get(), left, top, AllPlanes) && trap.sync() == 0;
        }
        RgbaImage out;
        if (ok) out = to_rgba(*image);
        image->data = nullptr;  // the segment is not XDestroyImage's to free
        return out;
    }

    bool use_shared_memory_;
};

}  // namespace

std::unique_ptr<ScreenSource> make_x11_source(bool use_shared_memory) {
    return std::make_unique<X11ScreenSource>(use_shared_memory);
}


}  // namespace kestrova::capture
