// get_active_app: combines the platform readings into the reported record.
// Every way of not knowing the answer ends in the fallback record; the
// command never fails.
#include "probe/probe.h"

#include <cstdio>
#include <optional>

#include "common/app_id.h"
#include "probe/app_name.h"
#include "probe/foreground.h"
#include "probe/title_text.h"

namespace kestrova::probe {
namespace {

ActiveAppInfo fallback_record() { return {"Desktop Workspace", "Active Session", 0}; }

// The one facility that answers on this desktop, asked in order: the
// compositor's list of windows (wlroots, then KDE's), KWin's focus script
// where KWin did not grant that list, our GNOME Shell extension, and on X11
// the EWMH properties.
ForegroundReading read_foreground() {
    std::optional<ForegroundReading> wayland = read_wayland_foreground();
    if (!wayland) return read_foreground_window();
    if (wayland->outcome != ForegroundOutcome::not_offered) return std::move(*wayland);
    ForegroundReading reading = read_kwin_script_foreground();
    if (reading.outcome != ForegroundOutcome::not_offered) return reading;
    reading = read_gnome_foreground();
    if (reading.outcome != ForegroundOutcome::not_offered) return reading;
    // A Wayland session answers through the compositor alone; the X11
    // reading there would only see XWayland's windows. Said once per process.
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr,
                     "[probe] this desktop tells the tracker no focused window; the foreground "
                     "application is not reported\n");
    }
    reading.outcome = ForegroundOutcome::no_window;
    return reading;
}

}  // namespace

ActiveAppInfo get_active_app() {
    ForegroundReading reading = read_foreground();
    switch (reading.outcome) {
        case ForegroundOutcome::unavailable:
            // The probe is broken rather than idle: say so once per call,
            // the answer is still the fallback record.
            std::fprintf(stderr, "[probe] foreground window unavailable: %s\n",
                         reading.detail.c_str());
            return fallback_record();
        case ForegroundOutcome::no_window:
        case ForegroundOutcome::not_offered:
            return fallback_record();
        case ForegroundOutcome::found:
            break;
    }
    if (!reading.app_id.empty()) {
        // The compositor names the application, and the process where it
        // knows it; the tracker's window (the installed program's or the
        // demo build's) carries its application id.
        std::string name = is_tracker_app_id(reading.app_id, std::string_view(kAppId)) ||
                                   (reading.pid != 0 && runs_our_executable(reading.pid))
                               ? std::string(kOwnDescription)
                               : choose_app_name_for_app_id(
                                     desktop_entry_name_for_app_id(reading.app_id), reading.app_id);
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
