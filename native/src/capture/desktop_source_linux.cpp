// The screen source of this session, chosen at every call: the desktop
// portal on Wayland, X11 otherwise (KESTROVA_CAPTURE=x11|portal overrides).
#include <gdk/gdk.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "capture/backend_choice.h"
#include "capture/screen_source.h"
#include "capture/screen_source_portal.h"
#include "capture/screen_source_x11.h"

namespace kestrova::capture {

std::unique_ptr<ScreenSource> make_desktop_source() {
    BackendInputs inputs;
    if (const char* value = std::getenv("KESTROVA_CAPTURE"); value != nullptr && *value != '\0') {
        inputs.override_value = value;
        const std::string_view v(value);
        if (v != "x11" && v != "portal") {
            std::fprintf(stderr,
                         "[capture] KESTROVA_CAPTURE=%s is neither x11 nor portal; ignored\n",
                         value);
        }
    }
    if (GdkDisplay* display = gdk_display_get_default(); display != nullptr) {
#ifdef GDK_WINDOWING_WAYLAND
        inputs.toolkit_on_wayland = GDK_IS_WAYLAND_DISPLAY(display) != FALSE;
#else
        inputs.toolkit_on_wayland = false;
#endif
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    inputs.wayland_display_set = wayland != nullptr && *wayland != '\0';
    switch (choose_capture_backend(inputs)) {
        case CaptureBackend::portal:
            return make_portal_source();
        case CaptureBackend::x11:
            break;
    }
    return make_session_x11_source();
}

}  // namespace kestrova::capture
