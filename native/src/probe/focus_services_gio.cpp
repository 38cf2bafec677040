// The tracker's side of the desktop focus services, over GDBus on a private
// session-bus connection driven by a thread and main context of its own, so
// nothing here runs on (or waits for) the window's main loop.
//
// - The connection owns the bus name kAppId. Our GNOME Shell extension
//   answers only the name's owner, and KWin's focus script calls it.
// - GNOME Shell: at start the shell is asked to enable the extension; the
//   probe then calls the extension's GetFocus on this same connection.
// - KWin without the window-management grant: the focus script is written to
//   the runtime directory and loaded over org.kde.kwin.Scripting when a work
//   session starts, unloaded when it stops. Its WindowActivated calls are
//   taken only from the current owner of org.kde.KWin.
#include <gio/gio.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "common/app_id.h"
#include "probe/focus_services.h"
#include "probe/gnome_extension.h"
#include "probe/foreground.h"
#include "probe/title_text.h"

namespace kestrova::probe {
namespace {

constexpr const char* kShellName = "org.gnome.Shell";
constexpr const char* kShellPath = "/org/gnome/Shell";
constexpr const char* kExtensionsInterface = "org.gnome.Shell.Extensions";
constexpr const char* kFocusInterface = "com.corvane.tracker.Focus1";
constexpr const char* kReportsInterface = "com.corvane.tracker.FocusReports1";
constexpr const char* kKWinName = "org.kde.KWin";
constexpr const char* kScriptingPath = "/Scripting";
constexpr const char* kScriptingInterface = "org.kde.kwin.Scripting";
constexpr const char* kScriptPlugin = "kestrova-focus";
// A probe waits this long for the shell's answer; the window waits with it.
constexpr int kProbeTimeoutMs = 500;
// Every other call, at start-up and when a session starts or stops; the
// process waits for the last one on its way out.
constexpr int kCallTimeoutMs = 1000;
// GNOME Shell enables an extension when its settings change arrives, a
// moment after EnableExtension returns: its state is read again this often,
// this many times.
constexpr int kEnableCheckIntervalMs = 100;
constexpr int kEnableChecks = 30;
// GNOME Shell's ExtensionState for an enabled extension.
constexpr double kExtensionEnabled = 1;

constexpr const char* kReportsXml =
    "<node><interface name='com.corvane.tracker.FocusReports1'>"
    "<method name='WindowActivated'>"
    "<arg type='s' name='app_id' direction='in'/>"
    "<arg type='s' name='pid' direction='in'/>"
    "<arg type='s' name='title' direction='in'/>"
    "</method></interface></node>";

// The script KWin runs while a work session does. Plasma 6 renamed the
// workspace's client members to window ones; the script looks for the new
// names first. The pid travels as text: KWin passes script numbers as
// doubles.
constexpr const char* kScriptTemplate =
    R"JS(// Kestrova: reports the active window to the tracker while a work session runs.
(function () {
    const service = "@NAME@", path = "@PATH@", iface = "@IFACE@";
    const plasma6 = workspace.windowActivated !== undefined;
    const activated = plasma6 ? workspace.windowActivated : workspace.clientActivated;
    let watched = null;
    function text(value) { return value === undefined || value === null ? "" : String(value); }
    function report() {
        const w = watched;
        callDBus(service, path, iface, "WindowActivated",
                 w ? text(w.desktopFileName) || text(w.resourceClass) : "",
                 w ? text(w.pid) : "0", w ? text(w.caption) : "");
    }
    function follow(w) {
        if (watched) watched.captionChanged.disconnect(report);
        watched = w || null;
        if (watched) watched.captionChanged.connect(report);
        report();
    }
    activated.connect(follow);
    follow(plasma6 ? workspace.activeWindow : workspace.activeClient);
})();
)JS";

struct Reading {
    bool loaded = false;
    bool reported = false;
    std::string app_id, title;
    std::uint32_t pid = 0;
};

struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

// The D-Bus error name of a remote error, or empty.
std::string remote_error(const GError* error) {
    if (error == nullptr || !g_dbus_error_is_remote_error(error)) return {};
    char* name = g_dbus_error_get_remote_error(error);
    std::string text = name != nullptr ? name : "";
    g_free(name);
    return text;
}

// A session bus named in the environment, or at the runtime directory's
// standard place.
bool session_bus_named() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address != nullptr && *address != '\0') return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ignored;
    return runtime != nullptr && *runtime == '/' &&
           std::filesystem::exists(std::filesystem::path(runtime) / "bus", ignored);
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

class FocusServices {
  public:
    static FocusServices& instance() {
        static FocusServices services;
        return services;
    }

    void start() {
        std::lock_guard<std::mutex> lock(start_mutex_);
        if (thread_.joinable()) return;
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        thread_ = std::thread([this] { run(); });
        post([this] { connect(); });
    }

    void begin_reports() {
        if (!started()) return;
        post([this] {
            wanted_ = true;
            update_script();
        });
    }
    void end_reports() {
        if (!started()) return;
        post([this] {
            wanted_ = false;
            update_script();
        });
    }

    bool started() {
        std::lock_guard<std::mutex> lock(start_mutex_);
        return thread_.joinable();
    }

    void stop() {
        if (!started()) return;
        post([this] {
            wanted_ = false;
            update_script();
            if (owner_id_ != 0) g_bus_unown_name(owner_id_);
            owner_id_ = 0;
            g_main_loop_quit(loop_);
        });
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        loop_ = nullptr;
        context_ = nullptr;
    }

    std::string notice() {
        std::lock_guard<std::mutex> lock(mutex_);
        return notice_;
    }

    Reading kwin_reading() {
        std::lock_guard<std::mutex> lock(mutex_);
        return reading_;
    }

    // Called on the probe's thread. The connection is used from here and
    // from the services' thread; GDBus connections allow that.
    ForegroundReading gnome_reading() {
        ForegroundReading r;
        r.outcome = ForegroundOutcome::not_offered;
        GDBusConnection* bus = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!name_owned_ || connection_ == nullptr) return r;
            bus = G_DBUS_CONNECTION(g_object_ref(connection_));
        }
        ErrorText e;
        GVariant* reply = g_dbus_connection_call_sync(
            bus, kShellName, std::string(kFocusObjectPath).c_str(), kFocusInterface, "GetFocus",
            nullptr, G_VARIANT_TYPE("(bsus)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, kProbeTimeoutMs,
            nullptr, &e.error);
        g_object_unref(bus);
        if (reply == nullptr) {
            // No GNOME Shell, or no extension of ours in it (UnknownObject),
            // is the normal answer on other desktops: the next facility is
            // asked. A shell that does not answer in time is broken.
            if (g_error_matches(e.error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
                r.outcome = ForegroundOutcome::unavailable;
                r.detail = "GNOME Shell did not answer: " + e.text();
            } else if (const std::string name = remote_error(e.error);
                       name != "org.freedesktop.DBus.Error.ServiceUnknown" &&
                       name != "org.freedesktop.DBus.Error.NameHasNoOwner") {
                say_once(gnome_said_,
                         "[probe] GNOME Shell's focus extension is not answering: " + e.text());
            }
            return r;
        }
        gboolean found = FALSE;
        const char* app_id = nullptr;
        const char* title = nullptr;
        guint32 pid = 0;
        g_variant_get(reply, "(b&su&s)", &found, &app_id, &pid, &title);
        if (found) {
            r.outcome = ForegroundOutcome::found;
            r.app_id = app_id;
            r.pid = pid;
            r.title = utf16_from_utf8(title);
        } else {
            r.outcome = ForegroundOutcome::no_window;
        }
        g_variant_unref(reply);
        return r;
    }

  private:
    FocusServices() = default;
    ~FocusServices() { stop(); }

    static void say_once(bool& said, const std::string& line) {
        if (said) return;
        said = true;
        std::fprintf(stderr, "%s\n", line.c_str());
    }

    // Runs task on the services' thread. An idle source rather than
    // g_main_context_invoke: that one runs the task at once on the calling
    // thread when the services' loop has not taken its context yet.
    void post(std::function<void()> task) {
        auto* heap = new std::function<void()>(std::move(task));
        GSource* source = g_idle_source_new();
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    void run() {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        if (kwin_watch_ != 0) g_bus_unwatch_name(kwin_watch_);
        if (registration_ != 0 && connection_ != nullptr)
            g_dbus_connection_unregister_object(connection_, registration_);
        // Whatever was posted before the quit and not yet run.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        GDBusConnection* connection = nullptr;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connection = std::exchange(connection_, nullptr);
            name_owned_ = false;
        }
        if (connection != nullptr) {
            g_dbus_connection_close_sync(connection, nullptr, nullptr);
            g_object_unref(connection);
        }
        g_main_context_pop_thread_default(context_);
    }

    // On the services' thread.
    void connect() {
        ErrorText e;
        // GLib would otherwise start a bus of its own through X11
        // autolaunch, which no desktop service is on. Without a session bus
        // there is no desktop service to ask (an X11 session reads EWMH), so
        // nothing is said.
        if (!session_bus_named()) return;
        char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &e.error);
        GDBusConnection* connection = nullptr;
        if (address != nullptr) {
            connection = g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &e.error);
            g_free(address);
        }
        if (connection == nullptr) {
            std::fprintf(stderr, "[probe] focus services off: no session bus (%s)\n",
                         e.text().c_str());
            return;
        }
        // The bus going away must not end the process.
        g_dbus_connection_set_exit_on_close(connection, FALSE);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            connection_ = connection;
        }
        register_receiver();
        kwin_watch_ = g_bus_watch_name_on_connection(
            connection_, kKWinName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const char*, const char* owner, gpointer self) {
                // A session that started before KWin's owner was known gets
                // its script now.
                auto* s = static_cast<FocusServices*>(self);
                s->kwin_owner_ = owner;
                s->update_script();
            },
            [](GDBusConnection*, const char*, gpointer self) {
                auto* s = static_cast<FocusServices*>(self);
                s->kwin_owner_.clear();
                std::lock_guard<std::mutex> lock(s->mutex_);
                s->reading_ = Reading{};
                s->script_loaded_ = false;
            },
            this, nullptr);
        const std::string name(kAppId);
        owner_id_ = g_bus_own_name_on_connection(
            connection_, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, const char*, gpointer self) {
                auto* s = static_cast<FocusServices*>(self);
                {
                    std::lock_guard<std::mutex> lock(s->mutex_);
                    s->name_owned_ = true;
                }
                s->enable_gnome_extension();
            },
            [](GDBusConnection*, const char* lost, gpointer self) {
                auto* s = static_cast<FocusServices*>(self);
                std::lock_guard<std::mutex> lock(s->mutex_);
                if (s->name_owned_ || !s->name_refused_) {
                    std::fprintf(stderr,
                                 "[probe] the session-bus name %s is another program's; the "
                                 "desktop's focus services will not answer this tracker\n",
                                 lost);
                }
                s->name_refused_ = true;
                s->name_owned_ = false;
            },
            this, nullptr);
    }

    void register_receiver() {
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kReportsXml, nullptr);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const char* sender, const char*, const char*, const char* method,
               GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<FocusServices*>(self)->on_report(sender, method, parameters,
                                                             invocation);
            },
            nullptr,
            nullptr,
            {}};
        ErrorText e;
        registration_ = g_dbus_connection_register_object(
            connection_, std::string(kFocusObjectPath).c_str(), node->interfaces[0], &vtable, this,
            nullptr, &e.error);
        g_dbus_node_info_unref(node);
        if (registration_ == 0)
            std::fprintf(stderr, "[probe] cannot receive KWin's reports: %s\n", e.text().c_str());
    }

    void on_report(const char* sender, const char* method, GVariant* parameters,
                   GDBusMethodInvocation* invocation) {
        // Only KWin itself speaks for the compositor; any other program of
        // the session could claim any window.
        if (sender == nullptr || kwin_owner_.empty() || kwin_owner_ != sender ||
            std::string(method) != "WindowActivated") {
            g_dbus_method_invocation_return_dbus_error(invocation,
                                                       "org.freedesktop.DBus.Error.AccessDenied",
                                                       "only KWin reports the active window");
            return;
        }
        const char* app_id = nullptr;
        const char* pid_text = nullptr;
        const char* title = nullptr;
        g_variant_get(parameters, "(&s&s&s)", &app_id, &pid_text, &title);
        char* end = nullptr;
        const unsigned long long pid = std::strtoull(pid_text, &end, 10);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (script_loaded_) {
                reading_.reported = true;
                reading_.app_id = app_id;
                reading_.title = title;
                reading_.pid = (end != pid_text && *end == '\0' && pid <= 0xFFFFFFFFull)
                                   ? static_cast<std::uint32_t>(pid)
                                   : 0;
            }
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* args, const GVariantType* reply_type, ErrorText& e) {
        return g_dbus_connection_call_sync(connection_, name, path, interface, method, args,
                                           reply_type, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                           kCallTimeoutMs, nullptr, &e.error);
    }

    void set_notice(std::string_view text) {
        std::lock_guard<std::mutex> lock(mutex_);
        notice_ = text;
    }

    // On the services' thread, once the name is ours.
    void enable_gnome_extension() {
        ErrorText e;
        GVariant* props =
            call(kShellName, kShellPath, "org.freedesktop.DBus.Properties", "GetAll",
                 g_variant_new("(s)", kExtensionsInterface), G_VARIANT_TYPE("(a{sv})"), e);
        if (props == nullptr) return;  // not GNOME Shell
        GVariant* dict = g_variant_get_child_value(props, 0);
        const char* version = "";
        gboolean user_extensions = TRUE;
        g_variant_lookup(dict, "ShellVersion", "&s", &version);
        g_variant_lookup(dict, "UserExtensionsEnabled", "b", &user_extensions);
        const int major = std::atoi(version);
        g_variant_unref(dict);
        g_variant_unref(props);
        if (!user_extensions) {
            set_notice(kNoticeExtensionsOff);
            return;
        }
        uuid_ = std::string(major >= 45 ? kGnomeExtensionUuid : kGnomeLegacyExtensionUuid);
        GVariant* enabled = call(kShellName, kShellPath, kExtensionsInterface, "EnableExtension",
                                 g_variant_new("(s)", uuid_.c_str()), G_VARIANT_TYPE("(b)"), e);
        gboolean ok = FALSE;
        if (enabled != nullptr) {
            g_variant_get(enabled, "(b)", &ok);
            g_variant_unref(enabled);
        }
        if (!ok) {
            // The shell knows only the extensions that were on disk when it
            // started: installed during this login, it needs a new login.
            std::fprintf(stderr, "[probe] GNOME Shell did not enable %s%s%s\n", uuid_.c_str(),
                         enabled == nullptr ? ": " : "",
                         enabled == nullptr ? e.text().c_str() : "");
            set_notice(kNoticeLogOut);
            return;
        }
        checks_left_ = kEnableChecks;
        check_extension_state();
    }

    void check_extension_state() {
        ErrorText e;
        GVariant* info = call(kShellName, kShellPath, kExtensionsInterface, "GetExtensionInfo",
                              g_variant_new("(s)", uuid_.c_str()), G_VARIANT_TYPE("(a{sv})"), e);
        double state = 0;
        if (info != nullptr) {
            GVariant* dict = g_variant_get_child_value(info, 0);
            g_variant_lookup(dict, "state", "d", &state);
            g_variant_unref(dict);
            g_variant_unref(info);
        }
        if (state == kExtensionEnabled) {
            set_notice("");
            return;
        }
        if (--checks_left_ <= 0) {
            std::fprintf(stderr, "[probe] GNOME Shell has not enabled %s (state %g)\n",
                         uuid_.c_str(), state);
            set_notice(kNoticeLogOut);
            return;
        }
        GSource* source = g_timeout_source_new(kEnableCheckIntervalMs);
        g_source_set_callback(
            source,
            [](gpointer self) -> gboolean {
                static_cast<FocusServices*>(self)->check_extension_state();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(source, context_);
        g_source_unref(source);
    }

    std::filesystem::path script_path() const {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (runtime == nullptr || *runtime != '/') return {};
        return std::filesystem::path(runtime) / (std::string(kAppId) + "-kwin-focus.js");
    }

    // On the services' thread: loads or unloads the script as wanted.
    void update_script() {
        if (connection_ == nullptr) return;
        bool loaded;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            loaded = script_loaded_;
        }
        if (wanted_ && !loaded && !kwin_owner_.empty() && !wayland_offers_plasma_list()) {
            load_script();
        } else if (!wanted_ && loaded) {
            unload_script();
        }
    }

    void load_script() {
        const std::filesystem::path path = script_path();
        if (path.empty()) {
            say_once(script_said_, "[probe] no runtime directory for KWin's focus script");
            return;
        }
        std::string text = replace_all(kScriptTemplate, "@NAME@", std::string(kAppId));
        text = replace_all(text, "@PATH@", std::string(kFocusObjectPath));
        text = replace_all(text, "@IFACE@", kReportsInterface);
        {
            std::ofstream out(path, std::ios::trunc);
            out << text;
            if (!out) {
                say_once(script_said_, "[probe] cannot write KWin's focus script " + path.string());
                return;
            }
        }
        ErrorText e;
        // A script of that name left by a tracker that was killed goes first.
        GVariant* old = call(kKWinName, kScriptingPath, kScriptingInterface, "unloadScript",
                             g_variant_new("(s)", kScriptPlugin), G_VARIANT_TYPE("(b)"), e);
        if (old != nullptr) g_variant_unref(old);
        GVariant* id =
            call(kKWinName, kScriptingPath, kScriptingInterface, "loadScript",
                 g_variant_new("(ss)", path.c_str(), kScriptPlugin), G_VARIANT_TYPE("(i)"), e);
        gint32 script_id = -1;
        if (id != nullptr) {
            g_variant_get(id, "(i)", &script_id);
            g_variant_unref(id);
        }
        if (script_id < 0) {
            say_once(script_said_, "[probe] KWin did not load the focus script: " +
                                       (id == nullptr ? e.text() : std::string("refused")));
            std::filesystem::remove(path);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script_loaded_ = true;
            reading_ = Reading{};
            reading_.loaded = true;
        }
        ErrorText started;
        GVariant* ok = call(kKWinName, kScriptingPath, kScriptingInterface, "start", nullptr,
                            nullptr, started);
        if (ok != nullptr) g_variant_unref(ok);
    }

    void unload_script() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            script_loaded_ = false;
            reading_ = Reading{};
        }
        ErrorText e;
        if (!kwin_owner_.empty()) {
            GVariant* done = call(kKWinName, kScriptingPath, kScriptingInterface, "unloadScript",
                                  g_variant_new("(s)", kScriptPlugin), G_VARIANT_TYPE("(b)"), e);
            if (done != nullptr) g_variant_unref(done);
        }
        std::error_code ignored;
        std::filesystem::remove(script_path(), ignored);
    }

    std::mutex start_mutex_;
    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;

    // Guarded by mutex_ (read from other threads).
    std::mutex mutex_;
    GDBusConnection* connection_ = nullptr;
    bool name_owned_ = false;
    bool name_refused_ = false;
    bool script_loaded_ = false;
    Reading reading_;
    std::string notice_;
    bool gnome_said_ = false;

    // The services' thread only.
    guint owner_id_ = 0;
    guint kwin_watch_ = 0;
    guint registration_ = 0;
    std::string kwin_owner_;
    std::string uuid_;
    int checks_left_ = 0;
    bool wanted_ = false;
    bool script_said_ = false;
};

}  // namespace

void start_focus_services() { FocusServices::instance().start(); }
void begin_focus_reports() { FocusServices::instance().begin_reports(); }
void end_focus_reports() { FocusServices::instance().end_reports(); }
void stop_focus_services() { FocusServices::instance().stop(); }
std::string focus_notice() { return FocusServices::instance().notice(); }

ForegroundReading read_gnome_foreground() { return FocusServices::instance().gnome_reading(); }

ForegroundReading read_kwin_script_foreground() {
    const Reading reading = FocusServices::instance().kwin_reading();
    ForegroundReading r;
    if (!reading.loaded) {
        r.outcome = ForegroundOutcome::not_offered;
        return r;
    }
    if (!reading.reported || (reading.app_id.empty() && reading.title.empty())) {
        r.outcome = ForegroundOutcome::no_window;
        return r;
    }
    r.outcome = ForegroundOutcome::found;
    r.app_id = reading.app_id;
    r.pid = reading.pid;
    r.title = utf16_from_utf8(reading.title);
    return r;
}

}  // namespace kestrova::probe
