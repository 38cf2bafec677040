// Readers of the compositors' window lists that share one Wayland
// connection (probe_wayland.cpp opens it and finds the globals).
#pragma once

#include <cstdint>
#include <optional>

#include "probe/foreground.h"

struct wl_display;
struct wl_registry;

namespace kestrova::probe {

// The global's interface name, as the registry announces it.
inline constexpr const char* kPlasmaWindowManagementInterface = "org_kde_plasma_window_management";

// KDE's window list on a connection kept between probes (probe_plasma.cpp):
// read_kept_plasma_list reads the kept one, or gives nothing when none is
// kept (or it was unused for a minute, or WAYLAND_DISPLAY changed: then it
// is closed). adopt_plasma_connection takes over an open connection whose
// registry announced the global (`name`, `version`), binds it and reads it.
// Both name the window whose state holds "active" (title, app_id, pid):
// no_window when none is, unavailable when the connection failed (it is then
// closed, and the next probe connects anew).
std::optional<ForegroundReading> read_kept_plasma_list();
ForegroundReading adopt_plasma_connection(wl_display* display, wl_registry* registry,
                                          std::uint32_t name, std::uint32_t version);

}  // namespace kestrova::probe
