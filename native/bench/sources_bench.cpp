// The screen sources side by side: the time of one capture of the first
// display (grab only) and of a whole take_screenshot without blur (grab,
// JPEG, base64), for the source that this session chooses. Runs once under
// an X display (X11 source: MIT-SHM and XGetImage) and once in a Wayland
// session (portal source); scripts/bench puts both rows in one table.
//   sources_bench [--repetitions N]   prints markdown table rows
#include <gdk/gdk.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "capture/screen_source.h"
#include "capture/screen_source_portal.h"
#include "capture/screen_source_x11.h"

namespace cap = kestrova::capture;

namespace {

double median_ms(int repetitions, const std::function<void()>& work) {
    work();  // warm-up: first connection, page faults, portal start
    std::vector<double> ms;
    for (int i = 0; i < repetitions; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(ms.begin(), ms.end());
    return ms[ms.size() / 2];
}

void row(const char* name, cap::ScreenSource& source, int repetitions,
         const std::function<cap::ScreenshotResult()>& shot) {
    const auto displays = source.list_displays();
    if (displays.empty()) {
        std::fprintf(stderr, "sources_bench: no display\n");
        std::exit(1);
    }
    const cap::DisplayInfo& d = displays.front();
    const int w = cap::physical_extent(d.width, d.scale_factor);
    const int h = cap::physical_extent(d.height, d.scale_factor);
    const double grab = median_ms(repetitions, [&] { source.capture(d, 0, 0, w, h); });
    const double whole = median_ms(repetitions, [&] { shot(); });
    std::printf("| %s | %dx%d | %.2f ms | %.2f ms |\n", name, w, h, grab, whole);
}

}  // namespace

int main(int argc, char** argv) {
    int repetitions = 9;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--repetitions") == 0)
            repetitions = std::max(1, std::atoi(argv[i + 1]));
    }
    if (!gdk_init_check(nullptr, nullptr)) {
        std::fprintf(stderr, "sources_bench: no display\n");
        return 1;
    }
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland != nullptr && *wayland != '\0') {
        const auto portal = cap::make_portal_source();
        row("desktop portal (wlr backend, headless sway, pixman)", *portal, repetitions,
            [&] { return cap::take_screenshot(*portal, false); });
        return 0;
    }
    const auto shm = cap::make_x11_source(true);
    row("X11, MIT-SHM (Xvfb)", *shm, repetitions,
        [&] { return cap::take_screenshot(*shm, false); });
    const auto plain = cap::make_x11_source(false);
    row("X11, XGetImage (Xvfb)", *plain, repetitions,
        [&] { return cap::take_screenshot(*plain, false); });
    return 0;
}
