// How the web view renders. One definition for the tracker's window and for
// the bare window its benchmarks measure it against (native/bench), so the
// yardstick always renders the way the tracker does.
#pragma once

#include <webkit2/webkit2.h>

namespace kestrova::shell {

// The page is one small, mostly still window: the CPU paints it in well
// under a millisecond per change. Accelerated compositing would, on the
// many machines without a GPU driver (virtual machines, remote desktops),
// run on software GL and recomposite the whole window for every frame,
// at about a second of start-up and tens of megabytes of buffers.
inline void apply_rendering_policy(WebKitSettings* settings) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace kestrova::shell
