// The active window from KDE's org_kde_plasma_window_management: on binding
// KWin announces every window by an id; an object per id then sends the
// window's title, app_id, pid and state flags, closed by initial_state.
// Only the active one is kept. KWin offers the global only to a program
// whose installed desktop entry lists it in X-KDE-Wayland-Interfaces.
#include <wayland-client.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "plasma-window-management-client-protocol.h"
#include "probe/title_text.h"
#include "probe/wayland_lists.h"

namespace kestrova::probe {
namespace {

// Version 8 is the first that sends the window's pid; nothing newer is
// needed.
constexpr std::uint32_t kManagerVersion = 8;
// One round trip brings the ids, the next the windows' properties; a third
// covers a compositor that sends them in a later batch.
constexpr int kPropertyRoundTrips = 2;

struct Window {
    org_kde_plasma_window* proxy = nullptr;
    std::string title, app_id;
    std::uint32_t pid = 0;
    std::uint32_t state = 0;
    bool unmapped = false;
};

struct List {
    org_kde_plasma_window_management* manager = nullptr;
    std::vector<std::uint32_t> ids;
    std::vector<std::unique_ptr<Window>> windows;
};

Window* of(void* data) { return static_cast<Window*>(data); }

void on_title(void* data, org_kde_plasma_window*, const char* title) {
    of(data)->title = title ? title : "";
}
void on_app_id(void* data, org_kde_plasma_window*, const char* app_id) {
    of(data)->app_id = app_id ? app_id : "";
}
void on_state(void* data, org_kde_plasma_window*, std::uint32_t flags) { of(data)->state = flags; }
void on_virtual_desktop(void*, org_kde_plasma_window*, std::int32_t) {}
void on_icon_name(void*, org_kde_plasma_window*, const char*) {}
void on_unmapped(void* data, org_kde_plasma_window*) { of(data)->unmapped = true; }
void on_initial_state(void*, org_kde_plasma_window*) {}
void on_parent(void*, org_kde_plasma_window*, org_kde_plasma_window*) {}
void on_geometry(void*, org_kde_plasma_window*, std::int32_t, std::int32_t, std::uint32_t,
                 std::uint32_t) {}
void on_icon(void*, org_kde_plasma_window*) {}
void on_pid(void* data, org_kde_plasma_window*, std::uint32_t pid) { of(data)->pid = pid; }
void on_desktop_entered(void*, org_kde_plasma_window*, const char*) {}
void on_desktop_left(void*, org_kde_plasma_window*, const char*) {}

const org_kde_plasma_window_listener kWindowListener = {
    on_title,    on_app_id,          on_state,        on_virtual_desktop, on_icon_name,
    on_unmapped, on_initial_state,   on_parent,       on_geometry,        on_icon,
    on_pid,      on_desktop_entered, on_desktop_left,
};

void on_show_desktop(void*, org_kde_plasma_window_management*, std::uint32_t) {}
void on_window(void* data, org_kde_plasma_window_management*, std::uint32_t id) {
    static_cast<List*>(data)->ids.push_back(id);
}

const org_kde_plasma_window_management_listener kManagerListener = {on_show_desktop, on_window};

// Client-side release only: the connection closes right after, which ends
// every object on the compositor's side, and no request of ours can then
// touch a window.
void release(List& list) {
    for (auto& w : list.windows) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(w->proxy));
    list.windows.clear();
    if (list.manager != nullptr) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(list.manager));
    list.manager = nullptr;
}

}  // namespace

ForegroundReading read_plasma_foreground(wl_display* display, wl_registry* registry,
                                         std::uint32_t name, std::uint32_t version) {
    ForegroundReading r;
    List list;
    const std::uint32_t bound = version < kManagerVersion ? version : kManagerVersion;
    list.manager = static_cast<org_kde_plasma_window_management*>(
        wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, bound));
    org_kde_plasma_window_management_add_listener(list.manager, &kManagerListener, &list);
    bool failed = wl_display_roundtrip(display) < 0;
    if (!failed) {
        for (const std::uint32_t id : list.ids) {
            auto window = std::make_unique<Window>();
            window->proxy = org_kde_plasma_window_management_get_window(list.manager, id);
            org_kde_plasma_window_add_listener(window->proxy, &kWindowListener, window.get());
            list.windows.push_back(std::move(window));
        }
        for (int i = 0; i < kPropertyRoundTrips && !failed; ++i)
            failed = wl_display_roundtrip(display) < 0;
    }
    if (failed) {
        release(list);
        r.outcome = ForegroundOutcome::unavailable;
        r.detail = "the Wayland connection failed while reading KDE's window list";
        return r;
    }
    r.outcome = ForegroundOutcome::no_window;
    for (const auto& w : list.windows) {
        if ((w->state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0 && !w->unmapped) {
            r.outcome = ForegroundOutcome::found;
            r.title = utf16_from_utf8(w->title);
            r.app_id = w->app_id;
            r.pid = w->pid;
            break;
        }
    }
    release(list);
    return r;
}

}  // namespace kestrova::probe
