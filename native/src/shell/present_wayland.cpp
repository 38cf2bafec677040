#include "shell/present_wayland.h"

#include <gdk/gdkwayland.h>
#include <wayland-client.h>

#include <cstring>

#include "xdg-activation-v1-client-protocol.h"

namespace kestrova::shell {
namespace {

// A token request answers within one round trip; allow one more.
constexpr int kRoundTrips = 2;

struct Globals {
    xdg_activation_v1* activation = nullptr;
};

void on_global(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
               std::uint32_t) {
    auto* globals = static_cast<Globals*>(data);
    if (globals->activation == nullptr &&
        std::strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        globals->activation = static_cast<xdg_activation_v1*>(
            wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1));
    }
}
void on_global_remove(void*, wl_registry*, std::uint32_t) {}
const wl_registry_listener kRegistryListener = {on_global, on_global_remove};

void on_token_done(void* data, xdg_activation_token_v1*, const char* token) {
    *static_cast<std::string*>(data) = token ? token : "";
}
const xdg_activation_token_v1_listener kTokenListener = {on_token_done};

}  // namespace

bool activate_wayland_window(GdkWindow* window, const std::string& app_id,
                             const std::string& token) {
    if (window == nullptr || !GDK_IS_WAYLAND_WINDOW(window)) return false;
    wl_display* display = gdk_wayland_display_get_wl_display(gdk_window_get_display(window));
    wl_surface* surface = gdk_wayland_window_get_wl_surface(window);
    if (display == nullptr || surface == nullptr) return false;

    // Every object made here lives on this queue, not on GDK's.
    wl_event_queue* queue = wl_display_create_queue(display);
    auto* wrapper = static_cast<wl_display*>(wl_proxy_create_wrapper(display));
    wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(wrapper), queue);
    wl_registry* registry = wl_display_get_registry(wrapper);
    Globals globals;
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    wl_display_roundtrip_queue(display, queue);

    bool sent = false;
    if (globals.activation != nullptr) {
        std::string use = token;
        if (use.empty()) {
            // No launcher token: a token for our own surface. Without an
            // input serial a compositor may still decline to focus.
            xdg_activation_token_v1* request =
                xdg_activation_v1_get_activation_token(globals.activation);
            xdg_activation_token_v1_add_listener(request, &kTokenListener, &use);
            xdg_activation_token_v1_set_app_id(request, app_id.c_str());
            xdg_activation_token_v1_set_surface(request, surface);
            xdg_activation_token_v1_commit(request);
            for (int i = 0; i < kRoundTrips && use.empty(); ++i) {
                if (wl_display_roundtrip_queue(display, queue) < 0) break;
            }
            xdg_activation_token_v1_destroy(request);
        }
        if (!use.empty()) {
            xdg_activation_v1_activate(globals.activation, use.c_str(), surface);
            sent = true;
        }
        xdg_activation_v1_destroy(globals.activation);
    }
    wl_registry_destroy(registry);
    wl_proxy_wrapper_destroy(wrapper);
    wl_display_flush(display);
    wl_event_queue_destroy(queue);
    return sent;
}

}  // namespace kestrova::shell
