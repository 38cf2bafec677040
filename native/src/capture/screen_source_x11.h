// The X11 screen source, for callers that need to choose its capture path.
#pragma once

#include <memory>

#include "capture/screen_source.h"

namespace kestrova::capture {

// Displays are the XRandR monitors of the default screen in the server's
// order (the whole screen when the server lacks RandR 1.5 monitors); the
// scale factor is GDK's for that monitor when GDK has the display open, else
// the GDK_SCALE setting, else 1. Pixels come through MIT-SHM when the server
// offers it for this client and use_shared_memory is true, else XGetImage.
// Each call opens its own connection (DISPLAY) and closes it before returning.
std::unique_ptr<ScreenSource> make_x11_source(bool use_shared_memory = true);

}  // namespace kestrova::capture
