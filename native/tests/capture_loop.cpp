// Test helper for the capture tests: captures the whole first display of
// $DISPLAY through the X11 source (shared memory when offered) again and
// again until it is killed. Prints "capturing" once the first capture is done.
#include <cstdio>

#include "capture/screen_source.h"
#include "capture/screen_source_x11.h"

int main() {
    const auto source = kestrova::capture::make_x11_source(true);
    const auto displays = source->list_displays();
    if (displays.empty()) return 1;
    const auto& d = displays.front();
    for (bool first = true;; first = false) {
        const auto image =
            source->capture(d, 0, 0, static_cast<int>(d.width), static_cast<int>(d.height));
        if (first) {
            std::printf("capturing\n");
            std::fflush(stdout);
        }
    }
}
