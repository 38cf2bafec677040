// The active window from KDE's org_kde_plasma_window_management: on binding
// KWin announces every window by an id, and later ones as they appear; an
// object per id then sends the window's title, app_id, pid and state flags.
// KWin offers the global only to a program whose installed desktop entry
// lists it in X-KDE-Wayland-Interfaces, and it looks that entry up for every
// new connection of the program (about 80 ms here, during which the
// connection's first round trip waits). So the connection that found the
// global is kept, with its list, and each probe only takes in what changed
// since the last one: one or two round trips. A kept connection unused for a
// minute (no work session) is closed and made anew at the next probe, so
// events do not pile up unread while nobody asks.
#include <wayland-client.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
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
// Round trips per probe at most: each one takes in new windows' ids, the
// next their properties.
constexpr int kMaxRoundTrips = 4;
// A kept connection unused this long is closed instead of read.
constexpr auto kIdleLimit = std::chrono::seconds(60);

struct Window {
    org_kde_plasma_window* proxy = nullptr;
    std::string title, app_id;
    std::uint32_t pid = 0;
    std::uint32_t state = 0;
    bool unmapped = false;
};

struct List {
    org_kde_plasma_window_management* manager = nullptr;
    std::vector<std::unique_ptr<Window>> windows;
    int added = 0;  // windows announced since the last round trip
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
void on_window(void* data, org_kde_plasma_window_management* manager, std::uint32_t id) {
    auto* list = static_cast<List*>(data);
    auto window = std::make_unique<Window>();
    window->proxy = org_kde_plasma_window_management_get_window(manager, id);
    org_kde_plasma_window_add_listener(window->proxy, &kWindowListener, window.get());
    list->windows.push_back(std::move(window));
    ++list->added;
}

const org_kde_plasma_window_management_listener kManagerListener = {on_show_desktop, on_window};

struct DisplayDeleter {
    void operator()(wl_display* d) const { wl_display_disconnect(d); }
};

// The kept connection: the display, its registry and the list on it.
struct Kept {
    std::unique_ptr<wl_display, DisplayDeleter> display;
    wl_registry* registry = nullptr;
    std::unique_ptr<List> list;
    std::string display_name;
    std::chrono::steady_clock::time_point last_use;
};

std::mutex kept_mutex;
std::unique_ptr<Kept> kept;  // guarded by kept_mutex

// Client-side release only: the connection closes right after, which ends
// every object on the compositor's side, and no request of ours can then
// touch a window.
void close_kept() {
    if (!kept) return;
    for (auto& w : kept->list->windows) wl_proxy_destroy(reinterpret_cast<wl_proxy*>(w->proxy));
    if (kept->list->manager != nullptr)
        wl_proxy_destroy(reinterpret_cast<wl_proxy*>(kept->list->manager));
    if (kept->registry != nullptr) wl_registry_destroy(kept->registry);
    kept.reset();  // disconnects
}

std::string current_display_name() {
    const char* name = std::getenv("WAYLAND_DISPLAY");
    return name != nullptr ? name : "";
}

// Takes in every event since the last probe (and the properties of windows
// announced meanwhile), drops the windows that are gone, and names the
// active one. Called with kept_mutex held.
ForegroundReading read_kept() {
    ForegroundReading r;
    List& list = *kept->list;
    bool failed = false;
    int rounds = 0;
    do {
        list.added = 0;
        failed = wl_display_roundtrip(kept->display.get()) < 0;
    } while (!failed && list.added > 0 && ++rounds < kMaxRoundTrips);
    if (failed) {
        close_kept();
        r.outcome = ForegroundOutcome::unavailable;
        r.detail = "the Wayland connection failed while reading KDE's window list";
        return r;
    }
    kept->last_use = std::chrono::steady_clock::now();
    std::erase_if(list.windows, [](const std::unique_ptr<Window>& w) {
        if (!w->unmapped) return false;
        org_kde_plasma_window_destroy(w->proxy);
        return true;
    });
    r.outcome = ForegroundOutcome::no_window;
    for (const auto& w : list.windows) {
        if ((w->state & ORG_KDE_PLASMA_WINDOW_MANAGEMENT_STATE_ACTIVE) != 0) {
            r.outcome = ForegroundOutcome::found;
            r.title = utf16_from_utf8(w->title);
            r.app_id = w->app_id;
            r.pid = w->pid;
            break;
        }
    }
    return r;
}

}  // namespace

std::optional<ForegroundReading> read_kept_plasma_list() {
    std::lock_guard<std::mutex> lock(kept_mutex);
    if (!kept) return std::nullopt;
    if (kept->display_name != current_display_name() ||
        std::chrono::steady_clock::now() - kept->last_use > kIdleLimit) {
        close_kept();
        return std::nullopt;
    }
    return read_kept();
}

ForegroundReading adopt_plasma_connection(wl_display* display, wl_registry* registry,
                                          std::uint32_t name, std::uint32_t version) {
    std::lock_guard<std::mutex> lock(kept_mutex);
    close_kept();
    kept = std::make_unique<Kept>();
    kept->display.reset(display);
    kept->registry = registry;
    kept->list = std::make_unique<List>();
    kept->display_name = current_display_name();
    const std::uint32_t bound = version < kManagerVersion ? version : kManagerVersion;
    kept->list->manager = static_cast<org_kde_plasma_window_management*>(
        wl_registry_bind(registry, name, &org_kde_plasma_window_management_interface, bound));
    org_kde_plasma_window_management_add_listener(kept->list->manager, &kManagerListener,
                                                  kept->list.get());
    return read_kept();
}

}  // namespace kestrova::probe
