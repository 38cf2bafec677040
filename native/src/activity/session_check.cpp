#include "activity/session_check.h"

#include <string_view>

namespace kestrova::activity {

std::optional<std::string> environment_reason(const char* display, const char* wayland_display,
                                              const char* session_type) {
    const auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
    if (set(wayland_display) ||
        (session_type != nullptr && std::string_view(session_type) == "wayland")) {
        return "Wayland session (global input cannot be observed)";
    }
    if (!set(display)) return "no X display (DISPLAY is not set)";
    return std::nullopt;
}

}  // namespace kestrova::activity
