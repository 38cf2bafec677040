// Screenshot portal source: GDK's monitors for the geometry, one
// org.freedesktop.portal.Screenshot request per capture over GDBus.
//
// GDBus rather than libportal: the tracker must tell a refusal (response 2)
// from a dismissal (response 1) to follow GNOME's focus rule, register with
// the portal's host registry (which libportal does not offer here), and wait
// on a private main context with a deadline because the command runs inline
// on the window's thread; each of these is a few lines of GDBus.
#include "capture/screen_source_portal.h"

#include <fcntl.h>
#include <gdk/gdk.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "capture/portal_consent.h"
#include "capture/portal_image.h"
#include "common/app_id.h"

namespace kestrova::capture {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kScreenshotInterface = "org.freedesktop.portal.Screenshot";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";
constexpr int kCallTimeoutMs = 10'000;
constexpr guint kAnswerTimeoutMs = 30'000;
// A screenshot of several 8K monitors stays far below this.
constexpr off_t kMaxFileBytes = 512 * 1024 * 1024;

// Process-wide. Decided on the main thread before a request, updated on
// the capture thread after it: under this lock. Never destroyed, since a
// request may still be under way while the process ends.
std::mutex& consent_mutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
PortalConsent& consent() {
    static auto* state = new PortalConsent;
    return *state;
}

void log_line(const std::string& text) { std::fprintf(stderr, "[capture] %s\n", text.c_str()); }

struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using BusPtr = std::unique_ptr<GDBusConnection, ObjectUnref>;

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

struct GFree {
    void operator()(gpointer p) const { g_free(p); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

std::string remote_message(GError* error) {
    if (error == nullptr) return "unknown error";
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message;
}

// The portal's verdict on a failed call, in words for the user.
[[noreturn]] void throw_call_error(GError* error) {
    const bool no_portal = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                           g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
    const bool no_interface =
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT);
    const std::string detail = remote_message(error);
    if (no_portal)
        throw SourceError("No desktop portal is running, so the screen cannot be captured (" +
                          detail + ")");
    if (no_interface) {
        throw SourceError(
            "The desktop portal offers no Screenshot interface, so the screen cannot be captured "
            "(" +
            detail + ")");
    }
    throw SourceError("The screenshot request to the desktop portal failed: " + detail);
}

// Whether one of this process's top-level windows has the keyboard focus.
bool window_has_focus() {
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr) return false;
    GList* windows = gdk_screen_get_toplevel_windows(screen);  // the list is ours, the windows not
    bool focused = false;
    for (GList* it = windows; it != nullptr && !focused; it = it->next) {
        focused = (gdk_window_get_state(GDK_WINDOW(it->data)) & GDK_WINDOW_STATE_FOCUSED) != 0;
    }
    g_list_free(windows);
    return focused;
}

// The portal's "parent_window" for its dialogs. On X11 the focused window's
// id; on Wayland a handle would have to be exported through the compositor
// asynchronously, which the inline command cannot wait for, so none is given.
std::string parent_window() {
#ifdef GDK_WINDOWING_X11
    GdkScreen* screen = gdk_screen_get_default();
    if (screen == nullptr || !GDK_IS_X11_SCREEN(screen)) return "";
    GList* windows = gdk_screen_get_toplevel_windows(screen);
    std::string parent;
    for (GList* it = windows; it != nullptr && parent.empty(); it = it->next) {
        GdkWindow* window = GDK_WINDOW(it->data);
        if (gdk_window_get_state(window) & GDK_WINDOW_STATE_FOCUSED) {
            char text[32];
            std::snprintf(text, sizeof text, "x11:%lx",
                          static_cast<unsigned long>(gdk_x11_window_get_xid(window)));
            parent = text;
        }
    }
    g_list_free(windows);
    return parent;
#else
    return "";
#endif
}

// Registers the application id once per process where the portal has a
// host registry (newer portals); older ones answer UnknownInterface, which
// changes nothing: they identify the application by other means. Without a
// portal on the bus nothing is settled: the next capture tries again.
void register_application(GDBusConnection* bus) {
    // Requests run one at a time on the capture thread.
    static std::atomic<bool> done{false};
    if (done) return;
    GError* raw = nullptr;
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    const std::string id(kAppId);
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, "org.freedesktop.host.portal.Registry", "Register",
        g_variant_new("(sa{sv})", id.c_str(), &options), nullptr, G_DBUS_CALL_FLAGS_NONE,
        kCallTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (error && (g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
                  g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))) {
        return;  // no portal yet; the screenshot request reports that
    }
    done = true;
    if (error && !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD) &&
        !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE) &&
        !g_error_matches(error.get(), G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT)) {
        log_line("registering with the portal's host registry failed: " +
                 remote_message(error.get()));
    }
}

// The portal's response 2: the desktop refused (see portal_consent.h).
struct PortalRefusal {};

constexpr const char* kWaitingForFocus =
    "The desktop refused the screenshot while the tracker's window did not have the focus; "
    "it is asked again when the window has the focus";

// One request's answer, filled in by the Response signal.
struct Answer {
    bool arrived = false;
    bool timed_out = false;
    guint32 code = 2;
    VariantPtr results;
};

void on_response(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                 GVariant* parameters, gpointer data) {
    auto* answer = static_cast<Answer*>(data);
    if (answer->arrived || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ua{sv})"))) return;
    guint32 code = 2;
    GVariant* results = nullptr;
    g_variant_get(parameters, "(u@a{sv})", &code, &results);
    answer->code = code;
    answer->results.reset(results);
    answer->arrived = true;
}

gboolean on_timeout(gpointer data) {
    static_cast<Answer*>(data)->timed_out = true;
    return G_SOURCE_REMOVE;
}

// A private main context made the thread's default for one request: the
// Response signal is delivered there, so waiting for it never runs the
// window's callbacks.
class PrivateContext {
  public:
    PrivateContext() : context_(g_main_context_new()) {
        g_main_context_push_thread_default(context_);
    }
    ~PrivateContext() {
        g_main_context_pop_thread_default(context_);
        while (g_main_context_pending(context_)) g_main_context_iteration(context_, FALSE);
        g_main_context_unref(context_);
    }
    PrivateContext(const PrivateContext&) = delete;
    PrivateContext& operator=(const PrivateContext&) = delete;
    GMainContext* get() const { return context_; }

  private:
    GMainContext* context_;
};

class Subscription {
  public:
    Subscription(GDBusConnection* bus, const std::string& path, Answer* answer) : bus_(bus) {
        id_ = g_dbus_connection_signal_subscribe(bus, kPortalName, kRequestInterface, "Response",
                                                 path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                 on_response, answer, nullptr);
    }
    ~Subscription() { g_dbus_connection_signal_unsubscribe(bus_, id_); }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;

  private:
    GDBusConnection* bus_;
    guint id_ = 0;
};

// The request object's path that the portal will use for `token`, so the
// signal is subscribed before the call and cannot be missed.
std::string expected_request_path(GDBusConnection* bus, const std::string& token) {
    std::string sender = g_dbus_connection_get_unique_name(bus);
    if (!sender.empty() && sender.front() == ':') sender.erase(0, 1);
    std::replace(sender.begin(), sender.end(), '.', '_');
    return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

std::string next_token() {
    static std::atomic<unsigned> counter{0};
    return "kestrova_" + std::to_string(::getpid()) + "_" + std::to_string(++counter);
}

// Sends the request and waits for its answer; the image's URI on success.
// `parent` is the portal's parent_window, read on the main thread. Any
// thread: the answer is awaited on a main context of the request's own.
std::string request_screenshot(GDBusConnection* bus, const std::string& parent) {
    const std::string token = next_token();
    std::string path = expected_request_path(bus, token);
    PrivateContext context;
    Answer answer;
    auto subscription = std::make_unique<Subscription>(bus, path, &answer);

    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
    g_variant_builder_add(&options, "{sv}", "interactive", g_variant_new_boolean(FALSE));
    GError* raw = nullptr;
    VariantPtr reply(g_dbus_connection_call_sync(
        bus, kPortalName, kPortalPath, kScreenshotInterface, "Screenshot",
        g_variant_new("(sa{sv})", parent.c_str(), &options), G_VARIANT_TYPE("(o)"),
        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw));
    ErrorPtr error(raw);
    if (!reply) throw_call_error(error.get());
    const gchar* handle = nullptr;
    g_variant_get(reply.get(), "(&o)", &handle);
    if (path != handle) {
        // Portals older than the handle_token convention choose their own path.
        path = handle;
        subscription = std::make_unique<Subscription>(bus, path, &answer);
    }

    GSource* timer = g_timeout_source_new(kAnswerTimeoutMs);
    g_source_set_callback(timer, on_timeout, &answer, nullptr);
    g_source_attach(timer, context.get());
    while (!answer.arrived && !answer.timed_out) g_main_context_iteration(context.get(), TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    subscription.reset();

    if (!answer.arrived) {
        // Withdraw the request so that no dialog stays behind.
        g_dbus_connection_call(bus, kPortalName, path.c_str(), kRequestInterface, "Close", nullptr,
                               nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr,
                               nullptr, nullptr);
        throw SourceError("The desktop portal did not answer the screenshot request within " +
                          std::to_string(kAnswerTimeoutMs / 1000) + " seconds");
    }
    if (answer.code == 1) throw SourceError("The screenshot request was dismissed on the desktop");
    if (answer.code != 0) throw PortalRefusal();
    const gchar* uri = nullptr;
    if (!answer.results || !g_variant_lookup(answer.results.get(), "uri", "&s", &uri) ||
        uri == nullptr) {
        throw SourceError("The desktop portal answered the screenshot request without an image");
    }
    return uri;
}

// Reads the portal's file and removes it. Only a regular file that belongs
// to this user is read (and removed): the portal writes it on our behalf,
// and a link or another user's file at that place is not the portal's.
// Opened without blocking, so a FIFO planted at the portal's fixed path
// (another user can make one at /tmp/out.png) is opened at once and then
// refused by the checks on the open descriptor, not waited on for a writer.
std::vector<std::uint8_t> take_file(const std::string& uri) {
    GError* raw = nullptr;
    GCharPtr path(g_filename_from_uri(uri.c_str(), nullptr, &raw));
    ErrorPtr error(raw);
    if (!path)
        throw SourceError("The desktop portal named the screenshot \"" + uri +
                          "\", which is not a local file");
    const int fd = ::open(path.get(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        throw SourceError(std::string("The screenshot file ") + path.get() +
                          " cannot be opened: " + std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        throw SourceError(std::string("The screenshot file ") + path.get() +
                          " is not a file of this user");
    }
    ::unlink(path.get());  // removed now: whatever follows, nothing stays behind
    if (info.st_size > kMaxFileBytes) {
        ::close(fd);
        throw SourceError(std::string("The screenshot file ") + path.get() + " is too large");
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    bytes.resize(done);
    return bytes;
}

LogicalRect bounding_box(const std::vector<LogicalRect>& monitors) {
    if (monitors.empty()) return {};
    std::int32_t left = monitors[0].x, top = monitors[0].y;
    std::int32_t right = left + monitors[0].width, bottom = top + monitors[0].height;
    for (const LogicalRect& m : monitors) {
        left = std::min(left, m.x);
        top = std::min(top, m.y);
        right = std::max(right, m.x + m.width);
        bottom = std::max(bottom, m.y + m.height);
    }
    return {left, top, right - left, bottom - top};
}

class PortalScreenSource final : public ScreenSource {
  public:
    std::vector<DisplayInfo> list_displays() override {
        GdkDisplay* display = gdk_display_get_default();
        if (display == nullptr)
            throw SourceError("No display is open, so the screen cannot be captured");
        monitors_.clear();
        scales_.clear();
        std::vector<DisplayInfo> displays;
        const int count = gdk_display_get_n_monitors(display);
        for (int i = 0; i < count; ++i) {
            GdkMonitor* monitor = gdk_display_get_monitor(display, i);
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
            const char* model = gdk_monitor_get_model(monitor);
            DisplayInfo info;
            info.name = model ? model : "monitor " + std::to_string(i);
            info.x = area.x * scale;
            info.y = area.y * scale;
            info.width = static_cast<std::uint32_t>(std::max(0, area.width));
            info.height = static_cast<std::uint32_t>(std::max(0, area.height));
            info.scale_factor = static_cast<float>(scale);
            displays.push_back(std::move(info));
            monitors_.push_back({area.x, area.y, area.width, area.height});
            scales_.push_back(static_cast<float>(scale));
        }
        return displays;
    }

    RgbaImage capture(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                      std::int32_t width, std::int32_t height) override {
        return prepare_capture(display, x, y, width, height)();
    }

    // The main thread's part: GDK's monitors, the focus, the consent rule
    // and the parent window. The rest, the conversation with the portal (up
    // to 10 s for the call and 30 s for the answer), the file, the decoding
    // and the crop, waits on no window and runs where the caller puts it.
    std::function<RgbaImage()> prepare_capture(const DisplayInfo& display, std::int32_t x,
                                               std::int32_t y, std::int32_t width,
                                               std::int32_t height) override {
        if (width <= 0 || height <= 0) {
            throw SourceError("Invalid capture size " + std::to_string(width) + "x" +
                              std::to_string(height));
        }
        if (monitors_.empty()) list_displays();
        const LogicalRect* monitor = find_monitor(display);
        if (monitor == nullptr)
            throw SourceError("The display " + display.name + " is not connected");

        const bool focused = window_has_focus();
        {
            std::lock_guard lock(consent_mutex());
            switch (consent().decide(focused)) {
                case PortalDecision::refused_by_user:
                    throw SourceError(std::string(kScreenshotsNotAllowed));
                case PortalDecision::wait_for_focus:
                    throw SourceError(kWaitingForFocus);
                case PortalDecision::ask:
                    break;
            }
        }
        const LogicalRect desktop = bounding_box(monitors_);
        const float scale = display.scale_factor;
        // The largest scale of any monitor: the portal may draw the whole
        // desktop at that density.
        float densest = 1.0f;
        for (float s : scales_) densest = std::max(densest, s);
        const ImageLimits limits =
            screenshot_limits(static_cast<std::uint64_t>(std::max(0, desktop.width) * densest),
                              static_cast<std::uint64_t>(std::max(0, desktop.height) * densest));
        return [desktop, area_monitor = *monitor, scale, request = PixelRect{x, y, width, height},
                focused, parent = parent_window(), limits, name = display.name]() -> RgbaImage {
            return converse(desktop, area_monitor, scale, request, focused, parent, limits, name);
        };
    }

  private:
    static RgbaImage converse(const LogicalRect& desktop, const LogicalRect& monitor, float scale,
                              const PixelRect& request, bool focused, const std::string& parent,
                              const ImageLimits& limits, const std::string& display_name) {
        GError* raw = nullptr;
        BusPtr bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
        ErrorPtr error(raw);
        if (!bus) {
            throw SourceError("The desktop portal cannot be reached without a session bus (" +
                              remote_message(error.get()) + ")");
        }
        register_application(bus.get());
        std::string uri;
        try {
            uri = request_screenshot(bus.get(), parent);
        } catch (const PortalRefusal&) {
            {
                std::lock_guard lock(consent_mutex());
                consent().refused(focused);
            }
            if (focused) {
                log_line("the desktop refused screenshots while the window had the focus");
                throw SourceError(std::string(kScreenshotsNotAllowed));
            }
            throw SourceError(kWaitingForFocus);
        }
        {
            std::lock_guard lock(consent_mutex());
            consent().granted();
        }

        const std::vector<std::uint8_t> bytes = take_file(uri);
        RgbaImage image;
        try {
            image = decode_png(bytes.data(), bytes.size(), limits);
        } catch (const ImageTooLarge& e) {
            log_line(e.what());
            throw;
        }
        const PixelRect area =
            area_in_image(desktop, monitor, scale, request, image.width, image.height);
        if (area.width <= 0 || area.height <= 0) {
            throw SourceError("The portal's screenshot (" + std::to_string(image.width) + "x" +
                              std::to_string(image.height) + ") does not show the display " +
                              display_name);
        }
        if (area.x == 0 && area.y == 0 && static_cast<std::uint32_t>(area.width) == image.width &&
            static_cast<std::uint32_t>(area.height) == image.height) {
            return image;  // one monitor: the whole image, no copy
        }
        return crop(image, area);
    }

    const LogicalRect* find_monitor(const DisplayInfo& display) const {
        for (const LogicalRect& m : monitors_) {
            const int scale = std::max(1, static_cast<int>(display.scale_factor));
            if (m.x * scale == display.x && m.y * scale == display.y) return &m;
        }
        return nullptr;
    }

    std::vector<LogicalRect> monitors_;
    std::vector<float> scales_;
};

}  // namespace

std::unique_ptr<ScreenSource> make_portal_source() {
    return std::make_unique<PortalScreenSource>();
}

}  // namespace kestrova::capture
