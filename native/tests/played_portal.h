// Test support for the portal source's conversation: a portal played by the
// test on a private bus (its own thread and connection, as the real one
// answers from its own process), a window of the test process and another
// client's window for the focus, and a main() that runs the test program
// again inside a bus of its own whose configuration has no service
// directories, so no real portal can be started by the bus.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "capture/screen_source.h"
#include "capture/screen_source_portal.h"
#include "common/command_error.h"
#include "wayland_client.h"

namespace cap = kestrova::capture;
namespace fs = std::filesystem;
using kestrova::testing::pump;
using kestrova::testing::pump_until;
using kestrova::testing::run_command;

namespace {

inline fs::path g_dir;  // the test's temporary directory

const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.portal.Screenshot">
    <method name="Screenshot">
      <arg type="s" name="parent_window" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
      <arg type="o" name="handle" direction="out"/>
    </method>
  </interface>
  <interface name="org.freedesktop.host.portal.Registry">
    <method name="Register">
      <arg type="s" name="app_id" direction="in"/>
      <arg type="a{sv}" name="options" direction="in"/>
    </method>
  </interface>
</node>)";

// A 1280 x 720 PNG: left half red, right half blue.
void write_png(const fs::path& path) {
    const int w = 1280, h = 720;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * w + x) * 3];
            p[0] = x < w / 2 ? 220 : 20;
            p[1] = 20;
            p[2] = x < w / 2 ? 20 : 220;
        }
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = w;
    image.height = h;
    image.format = PNG_FORMAT_RGB;
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr))
        << image.message;
}

// The played portal. `next_code` is the response of the next request; for 0
// it writes a PNG and answers with its URI.
class PlayedPortal {
  public:
    PlayedPortal() {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return started_; });
    }
    ~PlayedPortal() {
        g_main_context_invoke(
            context_,
            [](gpointer loop) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
    }

    std::atomic<guint32> next_code{0};
    std::atomic<int> requests{0};
    std::atomic<bool> answer_with_link{false};
    // The answer names a FIFO (as another user can plant at a fixed path).
    std::atomic<bool> answer_with_fifo{false};
    // Answers are kept until release(): a portal that is slow, or silent.
    std::atomic<bool> hold_answers{false};

    // Sends the answers kept so far, from the portal's thread.
    void release() {
        g_main_context_invoke(
            context_,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<PlayedPortal*>(data);
                std::vector<Held> held;
                {
                    std::lock_guard lock(self->mutex_);
                    held.swap(self->held_);
                }
                for (Held& h : held) {
                    g_dbus_connection_emit_signal(h.connection, h.sender.c_str(), h.handle.c_str(),
                                                  "org.freedesktop.portal.Request", "Response",
                                                  h.response, nullptr);
                    g_variant_unref(h.response);
                    g_object_unref(h.connection);
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }
    std::mutex mutex_;
    std::vector<std::string> registered;  // app ids, in order
    std::vector<bool> interactive;        // per request
    std::vector<std::string> calls;       // "Register" / "Screenshot", in order
    fs::path last_file;

  private:
    static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                        const gchar*, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<PlayedPortal*>(data);
        if (std::strcmp(method, "Register") == 0) {
            const gchar* id = nullptr;
            g_variant_get(parameters, "(&s@a{sv})", &id, nullptr);
            std::lock_guard lock(self->mutex_);
            self->registered.emplace_back(id);
            self->calls.emplace_back("Register");
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        GVariant* options = nullptr;
        g_variant_get(parameters, "(&s@a{sv})", nullptr, &options);
        const gchar* token = "t";
        g_variant_lookup(options, "handle_token", "&s", &token);
        gboolean interactive = TRUE;
        g_variant_lookup(options, "interactive", "b", &interactive);
        std::string name = sender + 1;
        for (char& c : name) {
            if (c == '.') c = '_';
        }
        const std::string handle =
            std::string("/org/freedesktop/portal/desktop/request/") + name + "/" + token;
        g_variant_unref(options);
        const int n = ++self->requests;
        {
            std::lock_guard lock(self->mutex_);
            self->interactive.push_back(interactive != FALSE);
            self->calls.emplace_back("Screenshot");
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", handle.c_str()));

        const guint32 code = self->next_code.load();
        GVariantBuilder results;
        g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
        if (code == 0) {
            const fs::path file = g_dir / ("shot-" + std::to_string(n) + ".png");
            write_png(file);
            fs::path named = file;
            if (self->answer_with_fifo) {
                named = g_dir / ("fifo-" + std::to_string(n) + ".png");
                ::mkfifo(named.c_str(), 0600);
            } else if (self->answer_with_link) {
                named = g_dir / ("link-" + std::to_string(n) + ".png");
                fs::create_symlink(file, named);
            }
            {
                std::lock_guard lock(self->mutex_);
                self->last_file = named;
            }
            const std::string uri = "file://" + named.string();
            g_variant_builder_add(&results, "{sv}", "uri", g_variant_new_string(uri.c_str()));
        }
        GVariant* response = g_variant_ref_sink(g_variant_new("(ua{sv})", code, &results));
        if (self->hold_answers) {
            std::lock_guard lock(self->mutex_);
            self->held_.push_back(
                {G_DBUS_CONNECTION(g_object_ref(connection)), sender, handle, response});
            return;
        }
        g_dbus_connection_emit_signal(connection, sender, handle.c_str(),
                                      "org.freedesktop.portal.Request", "Response", response,
                                      nullptr);
        g_variant_unref(response);
    }

    struct Held {
        GDBusConnection* connection;
        std::string sender, handle;
        GVariant* response;  // a reference of ours
    };
    std::vector<Held> held_;

    void run() {
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        loop_ = g_main_loop_new(context_, FALSE);
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        g_free(address);
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
        for (int i = 0; i < 2; ++i) {
            g_dbus_connection_register_object(connection, "/org/freedesktop/portal/desktop",
                                              info->interfaces[i], &vtable, this, nullptr, nullptr);
        }
        GVariant* owned = g_dbus_connection_call_sync(
            connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
            G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (owned) g_variant_unref(owned);
        {
            std::lock_guard lock(mutex_);
            started_ = true;
        }
        ready_.notify_all();
        g_main_loop_run(loop_);
        g_dbus_connection_close_sync(connection, nullptr, nullptr);
        g_object_unref(connection);
        g_dbus_node_info_unref(info);
        g_main_loop_unref(loop_);
        g_main_context_pop_thread_default(context_);
        g_main_context_unref(context_);
    }

    std::thread thread_;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::condition_variable ready_;
    bool started_ = false;
};

inline std::string capture_error() {
    try {
        cap::take_screenshot(false);
    } catch (const kestrova::CommandError& e) {
        return e.what();
    }
    return "";
}

// A window of this test process, which sway focuses when it appears.
class OwnWindow {
  public:
    OwnWindow() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "tracker stand-in");
        gtk_widget_show_all(window_);
        pump_until([this] { return focused(); }, 10'000);
    }
    ~OwnWindow() { gtk_widget_destroy(window_); }
    bool focused() const {
        GdkWindow* w = gtk_widget_get_window(window_);
        return w != nullptr && (gdk_window_get_state(w) & GDK_WINDOW_STATE_FOCUSED) != 0;
    }

  private:
    GtkWidget* window_ = nullptr;
};

// Another client's window takes the focus while it lives.
class OtherWindow {
  public:
    OtherWindow() {
        int in[2];
        if (pipe(in) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(in[0], 0);
            close(in[1]);
            execl(KESTROVA_WAYLAND_WINDOW, KESTROVA_WAYLAND_WINDOW, "kestrova-other", "other",
                  nullptr);
            _exit(127);
        }
        close(in[0]);
        stdin_ = in[1];
    }
    ~OtherWindow() {
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

}  // namespace

// The test program's main(): first run, again inside a private bus; there,
// GTK on the session's Wayland display and the tests. `prgname` names the
// program to the compositor.
inline int run_with_played_portal_bus(int argc, char** argv, const char* prgname) {
    // First run: again, inside a bus of our own without service directories.
    if (std::getenv("KESTROVA_PLAYED_PORTAL_BUS") == nullptr) {
        const fs::path dir =
            fs::temp_directory_path() / ("kestrova-portal-rules-" + std::to_string(getpid()));
        fs::create_directories(dir);
        const fs::path config = dir / "bus.conf";
        std::ofstream(config)
            << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)"
            << dir.string() << R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        setenv("KESTROVA_PLAYED_PORTAL_BUS", dir.c_str(), 1);
        std::vector<std::string> args = {"dbus-run-session", "--config-file=" + config.string(),
                                         "--", argv[0]};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        // dbus-run-session ends its bus daemon on the way out but does not wait
        // for it: as subreaper we inherit the daemon and reap it too, so its
        // socket is gone before the directory is removed.
        prctl(PR_SET_CHILD_SUBREAPER, 1);
        const pid_t child = fork();
        if (child == 0) {
            execvp("dbus-run-session", raw.data());
            _exit(127);
        }
        int status = 0;
        waitpid(child, &status, 0);
        while (waitpid(-1, nullptr, 0) > 0 || errno == EINTR) {
        }
        fs::remove_all(dir);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
    }
    g_dir = std::getenv("KESTROVA_PLAYED_PORTAL_BUS");
    ::testing::InitGoogleTest(&argc, argv);
    g_set_prgname(prgname);
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "no Wayland display (run under scripts/with-wayland)\n");
        return 1;
    }
    return RUN_ALL_TESTS();
}
