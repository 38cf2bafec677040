// The Windows screen sources, by name, for tests and diagnosis; the
// command uses make_desktop_source(), which tries DXGI desktop duplication
// and falls back to GDI at every call.
#pragma once

#include <memory>

#include "capture/screen_source.h"

namespace kestrova::capture {

// Displays from EnumDisplayMonitors in the system's order; pixels by GDI
// BitBlt of the screen into a top-down DIB section (BGRX).
std::unique_ptr<ScreenSource> make_gdi_source();

// The same displays; pixels by DXGI desktop duplication of the output that
// shows the display. Throws SourceError where duplication does not work
// (Wine, a remote session, a secure desktop): the caller falls back.
std::unique_ptr<ScreenSource> make_dxgi_source();

}  // namespace kestrova::capture
