// Which screen source serves this session. Pure: the caller reads the
// environment and GDK, this decides. Tested without a desktop.
#pragma once

#include <optional>
#include <string_view>

namespace kestrova::capture {

enum class CaptureBackend { x11, portal };

// `override_value` is KESTROVA_CAPTURE ("x11" or "portal" force that
// backend; anything else is ignored). Otherwise: the portal when the
// toolkit runs on a Wayland display, X11 when it runs on an X display; when
// the toolkit has no display open, the portal when WAYLAND_DISPLAY names one.
struct BackendInputs {
    std::optional<std::string_view> override_value;
    std::optional<bool> toolkit_on_wayland;  // nothing: the toolkit has no display open
    bool wayland_display_set = false;
};
CaptureBackend choose_capture_backend(const BackendInputs& inputs);

}  // namespace kestrova::capture
