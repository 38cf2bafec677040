// The X11 screen source, for callers that need to choose its capture path or
// how long it keeps its connection.
#pragma once

#include <chrono>
#include <memory>

#include "capture/screen_source.h"

namespace kestrova::capture {

// The time the X11 source reads to decide when its kept resources have been
// idle long enough. Tests substitute one that they move by hand.
class CaptureClock {
  public:
    using time_point = std::chrono::steady_clock::time_point;
    virtual ~CaptureClock() = default;
    // Thread-safe.
    virtual time_point now() const = 0;
    // How long to sleep, in real time, before reading now() again while
    // waiting for `deadline` (the real clock: until the deadline).
    virtual std::chrono::steady_clock::duration pause_until(time_point deadline) const = 0;
};

struct KeepPolicy {
    // The connection and the shared-memory segment are released once no
    // call has used them for this long.
    std::chrono::steady_clock::duration idle_release = std::chrono::minutes(1);
    // The steady clock when null; must outlive the source.
    const CaptureClock* clock = nullptr;
};

// Displays are the XRandR monitors of the default screen in the server's
// order (the whole screen when the server lacks RandR 1.5 monitors); the
// scale factor is GDK's for that monitor when GDK has the display open, else
// the GDK_SCALE setting, else 1. Pixels come through MIT-SHM when the server
// offers it for this client and use_shared_memory is true, else XGetImage;
// capture_frame lends the server's own buffer when its pixel layout is one
// the encoder reads (the usual 24-bit visual), and converts otherwise.
//
// The source keeps its connection to DISPLAY, and the shared-memory segment
// with the image that wraps it, from one call to the next, so a capture
// costs the copy of the screen and not the set-up. Both are released when
// no call has come for `keep.idle_release` (by a thread of the source), when
// a capture finds the screen at another size than at connection time, when
// DISPLAY names another server, when the server has closed the connection,
// and with the source. The segment is marked for removal as soon as the
// server has attached it, so a killed process leaves none behind. Calls are
// serialised; the source may be used from any one thread at a time.
std::unique_ptr<ScreenSource> make_x11_source(bool use_shared_memory = true, KeepPolicy keep = {});

// A handle on the process's one X11 source (shared memory, the default
// policy): every handle uses the same kept connection.
std::unique_ptr<ScreenSource> make_session_x11_source();

}  // namespace kestrova::capture
