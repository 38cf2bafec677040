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
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

#include "capture/pixel_format.h"

namespace kestrova::capture {
namespace {

// ---- RAII owners for the X resources ---------------------------------------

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
    ShmSegment() {
        info_.shmid = -1;
        info_.shmaddr = reinterpret_cast<char*>(-1);
    }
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
    // The server has gone: it detached when the connection closed, and it
    // must not be asked to again.
    void forget_server() { display_ = nullptr; }

  private:
    XShmSegmentInfo info_{};
    Display* display_ = nullptr;
    bool removal_marked_ = false;
};

// The segment and the XImage that wraps it, kept for one capture size.
struct KeptShm {
    ShmSegment segment;
    ImagePtr image;
    int width = 0;
    int height = 0;
    ~KeptShm() {
        if (image) image->data = nullptr;  // the segment is not XDestroyImage's to free
    }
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

std::string display_variable() {
    const char* name = std::getenv("DISPLAY");
    return name ? name : "";
}

DisplayPtr open_display() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) throw SourceError("Cannot open X display \"" + display_variable() + "\"");
    return DisplayPtr(display);
}

// True when the server has closed the connection (the other end of the
// socket is at its end or broken). Reads nothing: waiting events stay for
// Xlib, and nothing is sent, so a dead connection raises no I/O error here.
bool server_hung_up(Display* d) {
    char byte;
    const ssize_t n = ::recv(ConnectionNumber(d), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n == 0) return true;
    return n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR;
}

int quiet_io_error(Display*) { return 0; }
void return_from_io_error(Display*, void*) {}

// Frees the client side of a connection whose server has gone. Xlib's last
// flush then fails; the process-wide I/O error handler (which would end the
// process) is set aside for that moment and the connection's exit handler
// returns instead of exiting.
void close_dead_connection(DisplayPtr display) {
    XSetIOErrorExitHandler(display.get(), &return_from_io_error, nullptr);
    const XIOErrorHandler previous = XSetIOErrorHandler(&quiet_io_error);
    display.reset();
    XSetIOErrorHandler(previous);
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
    if (!gdk_display || !GDK_IS_X11_DISPLAY(gdk_display))
        return static_cast<float>(gdk_scale_from_environment());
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

PackedPixels packed_of(const XImage& image) {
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
    return pixels;
}

// The server's pixels (16-bit 5-6-5, 24-bit, 30-bit 10-10-10 and 32-bit
// visuals, any byte order) to RGBA with alpha 255.
RgbaImage to_rgba(const XImage& image) {
    const PackedPixels pixels = packed_of(image);
    if (const auto why = unsupported_layout(pixels)) {
        throw SourceError("Unsupported X pixel format: " + *why + ", depth " +
                          std::to_string(image.depth));
    }
    return packed_to_rgba(pixels);
}

// ---- the source -----------------------------------------------------------

class SteadyCaptureClock final : public CaptureClock {
  public:
    time_point now() const override { return std::chrono::steady_clock::now(); }
    std::chrono::steady_clock::duration pause_until(time_point deadline) const override {
        return std::max(deadline - now(), std::chrono::steady_clock::duration::zero());
    }
};

const CaptureClock& steady_capture_clock() {
    static const SteadyCaptureClock clock;
    return clock;
}

class X11ScreenSource final : public ScreenSource {
  public:
    X11ScreenSource(bool use_shared_memory, KeepPolicy keep)
        : use_shared_memory_(use_shared_memory),
          idle_release_(keep.idle_release),
          clock_(keep.clock ? *keep.clock : steady_capture_clock()) {}

    ~X11ScreenSource() override {
        if (reaper_.joinable()) {
            reaper_.request_stop();
            reaper_.join();
        }
        std::lock_guard lock(mutex_);
        release();
    }

    std::vector<DisplayInfo> list_displays() override {
        std::lock_guard lock(mutex_);
        const Use use(*this);
        Display* d = connection();
        const Window root = DefaultRootWindow(d);
        std::vector<DisplayInfo> displays;
        int event_base = 0, error_base = 0, major = 0, minor = 0;
        const bool has_monitors = XRRQueryExtension(d, &event_base, &error_base) &&
                                  XRRQueryVersion(d, &major, &minor) &&
                                  (major > 1 || (major == 1 && minor >= 5));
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
        displays.push_back(
            describe("screen", 0, 0, DisplayWidth(d, screen), DisplayHeight(d, screen)));
        return displays;
    }

    RgbaImage capture(const DisplayInfo& target, std::int32_t x, std::int32_t y, std::int32_t width,
                      std::int32_t height) override {
        std::lock_guard lock(mutex_);
        const Use use(*this);
        ImagePtr owned;
        const XImage& image = grab(target, x, y, width, height, owned);
        return to_rgba(image);
    }

    void capture_frame(const DisplayInfo& target, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height,
                       const std::function<void(const FrameView&)>& use_frame) override {
        std::lock_guard lock(mutex_);
        const Use use(*this);
        ImagePtr owned;
        const XImage& image = grab(target, x, y, width, height, owned);
        const PackedPixels packed = packed_of(image);
        if (const auto order = direct_order(packed)) {
            // The server's buffer as it is: no conversion, no copy. The
            // segment (or XGetImage's buffer) is ours until the next grab.
            use_frame(FrameView{reinterpret_cast<std::uint8_t*>(image.data),
                                packed.bytes_per_line * packed.height, packed.width, packed.height,
                                *order});
            return;
        }
        RgbaImage rgba = to_rgba(image);
        use_frame(
            FrameView{rgba.pixels.get(), rgba.size, rgba.width, rgba.height, PixelOrder::rgbx});
    }

  private:
    // Marks the end of a call: the idle time counts from here, and events
    // the server sent unasked (a keyboard mapping change, say) are dropped.
    class Use {
      public:
        explicit Use(X11ScreenSource& source) : source_(source) {}
        ~Use() {
            if (!source_.display_) return;
            XSync(source_.display_.get(), True);
            source_.last_use_ = source_.clock_.now();
            source_.start_reaper();
            source_.wake_.notify_all();
        }

      private:
        X11ScreenSource& source_;
    };

    // The kept connection, or a new one when there is none, when DISPLAY
    // now names another server, or when the server has closed this one.
    Display* connection() {
        if (display_ && (display_name_ != display_variable() || server_hung_up(display_.get())))
            release();
        if (!display_) {
            display_ = open_display();
            display_name_ = display_variable();
            const int screen = DefaultScreen(display_.get());
            screen_width_ = DisplayWidth(display_.get(), screen);
            screen_height_ = DisplayHeight(display_.get(), screen);
        }
        return display_.get();
    }

    // Gives up the segment, then the connection. Talks to the server only
    // while it is still there.
    void release() {
        if (!display_) return;
        const bool gone = server_hung_up(display_.get());
        if (shm_) {
            if (gone) shm_->segment.forget_server();
            shm_.reset();
        }
        if (gone) {
            close_dead_connection(std::move(display_));
        } else {
            display_.reset();
        }
        display_name_.clear();
    }

    // The screen's size now; a change since the connection was made (XRandR)
    // gives up the connection and its segment and starts again.
    Display* connection_at_current_size() {
        Display* d = connection();
        Window root_return;
        int at_x = 0, at_y = 0;
        unsigned width = 0, height = 0, border = 0, depth = 0;
        if (XGetGeometry(d, DefaultRootWindow(d), &root_return, &at_x, &at_y, &width, &height,
                         &border, &depth) &&
            (static_cast<int>(width) != screen_width_ ||
             static_cast<int>(height) != screen_height_)) {
            release();
            d = connection();
        }
        return d;
    }

    // The server's pixels of the rectangle: in the kept segment's image, or
    // in `owned` (XGetImage).
    const XImage& grab(const DisplayInfo& target, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height, ImagePtr& owned) {
        if (width <= 0 || height <= 0) {
            throw SourceError("Invalid capture size " + std::to_string(width) + "x" +
                              std::to_string(height));
        }
        Display* d = connection_at_current_size();
        const int screen = DefaultScreen(d);
        const Window root = RootWindow(d, screen);
        const long left = long{target.x} + x;
        const long top = long{target.y} + y;
        if (left < 0 || top < 0 || left + width > screen_width_ || top + height > screen_height_) {
            throw SourceError("Capture area " + std::to_string(width) + "x" +
                              std::to_string(height) + "+" + std::to_string(left) + "+" +
                              std::to_string(top) + " lies outside the screen");
        }
        if (use_shared_memory_ && XShmQueryExtension(d)) {
            if (const XImage* image = grab_shm(d, screen, root, static_cast<int>(left),
                                               static_cast<int>(top), width, height)) {
                return *image;
            }
        }
        ErrorTrap trap(d);
        owned.reset(XGetImage(d, root, static_cast<int>(left), static_cast<int>(top),
                              static_cast<unsigned>(width), static_cast<unsigned>(height),
                              AllPlanes, ZPixmap));
        const int error = trap.sync();
        if (!owned) {
            char text[256] = "unknown error";
            if (error) XGetErrorText(d, error, text, sizeof text);
            throw SourceError(std::string("XGetImage failed: ") + text);
        }
        return *owned;
    }

    // The kept segment's image filled with the rectangle, or null when shared
    // memory cannot be used (e.g. a remote server or another IPC namespace);
    // the caller then falls back to XGetImage.
    const XImage* grab_shm(Display* d, int screen, Window root, int left, int top, int width,
                           int height) {
        if (shm_ && (shm_->width != width || shm_->height != height)) shm_.reset();
        if (!shm_) shm_ = make_segment(d, screen, width, height);
        if (!shm_) return nullptr;
        ErrorTrap trap(d);
        if (XShmGetImage(d, root, shm_->image.get(), left, top, AllPlanes) && trap.sync() == 0) {
            return shm_->image.get();
        }
        shm_.reset();
        return nullptr;
    }

    static std::unique_ptr<KeptShm> make_segment(Display* d, int screen, int width, int height) {
        auto kept = std::make_unique<KeptShm>();
        kept->width = width;
        kept->height = height;
        XShmSegmentInfo* info = kept->segment.info();
        kept->image.reset(XShmCreateImage(
            d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)), ZPixmap,
            nullptr, info, static_cast<unsigned>(width), static_cast<unsigned>(height)));
        if (!kept->image) return nullptr;
        info->shmid =
            shmget(IPC_PRIVATE,
                   static_cast<std::size_t>(kept->image->bytes_per_line) * kept->image->height,
                   IPC_CREAT | 0600);
        if (info->shmid < 0) return nullptr;
        info->shmaddr = static_cast<char*>(shmat(info->shmid, nullptr, 0));
        if (info->shmaddr == reinterpret_cast<char*>(-1)) return nullptr;
        kept->image->data = info->shmaddr;
        info->readOnly = False;
        {
            ErrorTrap trap(d);
            XShmAttach(d, info);
            if (trap.sync() != 0) return nullptr;
        }
        kept->segment.mark_attached(d);
        return kept;
    }

    // The thread that gives everything up after the idle time. Started with
    // the first kept connection; it sleeps while nothing is kept.
    void start_reaper() {
        if (reaper_.joinable()) return;
        reaper_ = std::jthread([this](std::stop_token stop) { reap(stop); });
    }

    void reap(std::stop_token stop) {
        std::unique_lock lock(mutex_);
        while (!stop.stop_requested()) {
            if (!display_) {
                wake_.wait(lock, stop, [this] { return display_ != nullptr; });
                continue;
            }
            const auto deadline = last_use_ + idle_release_;
            if (clock_.now() >= deadline) {
                release();
                continue;
            }
            wake_.wait_for(lock, stop, clock_.pause_until(deadline), [] { return false; });
        }
    }

    const bool use_shared_memory_;
    const std::chrono::steady_clock::duration idle_release_;
    const CaptureClock& clock_;

    std::mutex mutex_;  // over everything below
    std::condition_variable_any wake_;
    DisplayPtr display_;
    std::string display_name_;
    int screen_width_ = 0;
    int screen_height_ = 0;
    std::unique_ptr<KeptShm> shm_;
    CaptureClock::time_point last_use_{};
    std::jthread reaper_;
};

// The process-wide source behind make_desktop_source, so that its kept
// connection serves every screenshot of the process.
ScreenSource& session_x11_source() {
    static X11ScreenSource source(true, KeepPolicy{});
    return source;
}

class SessionX11Source final : public ScreenSource {
  public:
    std::vector<DisplayInfo> list_displays() override {
        return session_x11_source().list_displays();
    }
    RgbaImage capture(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                      std::int32_t width, std::int32_t height) override {
        return session_x11_source().capture(display, x, y, width, height);
    }
    void capture_frame(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                       std::int32_t width, std::int32_t height,
                       const std::function<void(const FrameView&)>& use) override {
        session_x11_source().capture_frame(display, x, y, width, height, use);
    }
};

}  // namespace

std::unique_ptr<ScreenSource> make_x11_source(bool use_shared_memory, KeepPolicy keep) {
    return std::make_unique<X11ScreenSource>(use_shared_memory, keep);
}

std::unique_ptr<ScreenSource> make_session_x11_source() {
    return std::make_unique<SessionX11Source>();
}

}  // namespace kestrova::capture
