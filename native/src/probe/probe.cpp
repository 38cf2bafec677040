// get_active_app: combines the platform readings into the reported record.
// Every way of not knowing the answer ends in the fallback record; the
// command never fails.
#include "probe/probe.h"

#include <cstdio>

#include "common/app_id.h"
#include "probe/app_name.h"
#include "probe/foreground.h"
#include "probe/title_text.h"

namespace kestrova::probe {
namespace {

ActiveAppInfo fallback_record() { return {"Desktop Workspace", "Active Session", 0}; }

}  // namespace

ActiveAppInfo get_active_app() {
    // A Wayland session answers through the compositor; the X11 reading
    // there would only see XWayland's windows.
    std::optional<ForegroundReading> wayland = read_wayland_foreground();
    ForegroundReading reading = wayland ? std::move(*wayland) : read_foreground_window();
    switch (reading.outcome) {
        case ForegroundOutcome::unavailable:
            // The probe is broken rather than idle: say so once per call,
            // the answer is still the fallback record.
            std::fprintf(stderr, "[probe] foreground window unavailable: %s\n",
                         reading.detail.c_str());
            return fallback_record();
        case ForegroundOutcome::no_window:
            return fallback_record();
        case ForegroundOutcome::found:
            break;
    }
    if (!reading.app_id.empty()) {
        // The compositor names the application, not its process; the
        // tracker's own window carries the application id.
        std::string name =
            reading.app_id == kAppId
                ? std::string(kOwnDescription)
                : choose_app_name_for_app_id(desktop_entry_name_for_app_id(reading.app_id),
                                             reading.app_id);
        if (name.empty()) return fallback_record();
        return {std::move(name), reported_title(reading.title), reading.pid};
    }
    if (reading.pid == 0) return fallback_record();  // the window names no process
    const auto exe = executable_of(reading.pid);
    if (!exe) return fallback_record();
    std::string name = runs_our_executable(reading.pid)
                           ? std::string(kOwnDescription)
                           : choose_app_name(desktop_entry_name_for(*exe), *exe);
    if (name.empty()) return fallback_record();
    return {std::move(name), reported_title(reading.title), reading.pid};
}

}  // namespace kestrova::probe
