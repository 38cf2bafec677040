// Readers of the compositors' window lists that share one Wayland
// connection (probe_wayland.cpp opens it and finds the globals).
#pragma once

#include <cstdint>

#include "probe/foreground.h"

struct wl_display;
struct wl_registry;

namespace kestrova::probe {

// The global's interface name, as the registry announces it.
inline constexpr const char* kPlasmaWindowManagementInterface = "org_kde_plasma_window_management";

// Binds KDE's window-management global (registry name `name`, announced at
// `version`) on the open connection and reads the window whose state holds
// "active": its title, app_id and pid. no_window when none is active,
// unavailable when the connection fails. Every object it creates is released
// before it returns; the registry and the connection stay the caller's.
ForegroundReading read_plasma_foreground(wl_display* display, wl_registry* registry,
                                         std::uint32_t name, std::uint32_t version);

}  // namespace kestrova::probe
