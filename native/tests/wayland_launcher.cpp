// Test helper for the Wayland tests: a window that plays a desktop launcher,
// which asks the compositor for an activation token (xdg_activation_v1) to
// hand to a program it starts. Commands on standard input, one a line:
//   token             prints "token <TOKEN>": a token made for this window
//   activate <TOKEN>  activates this window with TOKEN; prints "sent"
// It prints "ready" once the compositor has mapped the window, and ends
// when its standard input closes.
//   wayland_launcher APP_ID TITLE
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "xdg-activation-v1-client-protocol.h"

namespace {

GtkWidget* g_window = nullptr;

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto** activation = static_cast<xdg_activation_v1**>(data);
    if (*activation == nullptr && std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        *activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistry = {on_global, on_global_remove};

void on_done(void* data, xdg_activation_token_v1*, const char* token) {
    *static_cast<std::string*>(data) = token;
}
const xdg_activation_token_v1_listener kToken = {on_done};

// Runs `use` with the activation global and this window's surface, on a
// queue of its own.
template <typename Use>
void with_activation(Use use) {
    GdkWindow* window = gtk_widget_get_window(g_window);
    wl_display* display = gdk_wayland_display_get_wl_display(gdk_window_get_display(window));
    wl_surface* surface = gdk_wayland_window_get_wl_surface(window);
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    xdg_activation_v1* activation = nullptr;
    wl_registry_add_listener(registry, &kRegistry, &activation);
    wl_display_roundtrip_queue(display, queue);
    if (activation != nullptr) {
        use(display, queue, activation, surface);
        xdg_activation_v1_destroy(activation);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
}

gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* raw = nullptr;
    if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    std::string line = raw;
    g_free(raw);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    if (line == "token") {
        std::string token;
        with_activation([&](wl_display* display, wl_event_queue* queue,
                            xdg_activation_v1* activation, wl_surface* surface) {
            xdg_activation_token_v1* request = xdg_activation_v1_get_activation_token(activation);
            xdg_activation_token_v1_add_listener(request, &kToken, &token);
            xdg_activation_token_v1_set_surface(request, surface);
            xdg_activation_token_v1_commit(request);
            for (int i = 0; i < 4 && token.empty(); ++i) wl_display_roundtrip_queue(display, queue);
            xdg_activation_token_v1_destroy(request);
        });
        std::printf("token %s\n", token.c_str());
    } else if (line.rfind("activate ", 0) == 0) {
        const std::string token = line.substr(9);
        with_activation(
            [&](wl_display*, wl_event_queue*, xdg_activation_v1* activation, wl_surface* surface) {
                xdg_activation_v1_activate(activation, token.c_str(), surface);
            });
        std::printf("sent\n");
    }
    std::fflush(stdout);
    return G_SOURCE_CONTINUE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_launcher APP_ID TITLE\n");
        return 2;
    }
    g_set_prgname(argv[1]);
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(g_window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(g_window), 320, 200);
    g_signal_connect(g_window, "map-event", G_CALLBACK(on_mapped), nullptr);
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, nullptr);
    gtk_widget_show_all(g_window);
    gtk_main();
    g_io_channel_unref(in);
    return 0;
}
