// Times a window program from exec to the first frame that shows its
// settled content. Runs on a display without a window manager, where the
// program's window lies at the top-left corner: the corner is read with
// XShm every 2 ms; once nothing has changed for the settle time the last
// frame is the settled content, and the answer is the time of the first
// frame that already looked like it. "Looked like" allows 1 % of differing
// pixels, so a blinking text caret or an overlay scroll bar fading out
// (WebKit shows it for a moment after the load; the edge strip is about
// 0.7 % of the window) neither delays the settling nor counts as a change.
//
//   first_frame [--size WxH] [--settle-ms N] [--timeout-ms N] -- command args...
// Prints "mapped_ms <ms>" (the first frame that differs from the empty
// screen: the window is mapped and drawn in some form) and "first_frame_ms
// <ms>" (or "first_frame_ms timeout"), then ends the program (SIGTERM,
// SIGKILL after 2 s).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Frame {
    double ms;
    std::vector<uint32_t> pixels;
};

// Frames that differ in fewer than this share of pixels count as equal.
constexpr double kTolerance = 0.01;

bool similar(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    size_t differing = 0;
    const size_t limit = static_cast<size_t>(kTolerance * static_cast<double>(a.size()));
    for (size_t i = 0; i < a.size(); ++i) {
        if (((a[i] ^ b[i]) & 0xFFFFFFu) != 0 && ++differing > limit) return false;
    }
    return true;
}

void stop(pid_t child) {
    kill(child, SIGTERM);
    for (int i = 0; i < 200; ++i) {
        if (waitpid(child, nullptr, WNOHANG) == child) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
    int width = 380, height = 620, settle_ms = 2000, timeout_ms = 20000;
    int i = 1;
    for (; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "--size" && i + 1 < argc) {
            std::sscanf(argv[++i], "%dx%d", &width, &height);
        } else if (a == "--settle-ms" && i + 1 < argc) {
            settle_ms = std::atoi(argv[++i]);
        } else if (a == "--timeout-ms" && i + 1 < argc) {
            timeout_ms = std::atoi(argv[++i]);
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "usage: first_frame [--size WxH] [--settle-ms N] [--timeout-ms N] -- command...\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || !XShmQueryExtension(display)) {
        std::fprintf(stderr, "[first_frame] no X display with XShm\n");
        return 2;
    }
    const int screen = DefaultScreen(display);
    XShmSegmentInfo shm{};
    XImage* image = XShmCreateImage(display, DefaultVisual(display, screen), DefaultDepth(display, screen),
                                    ZPixmap, nullptr, &shm, width, height);
    shm.shmid = shmget(IPC_PRIVATE, static_cast<size_t>(image->bytes_per_line) * height, IPC_CREAT | 0600);
    shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
    shm.readOnly = False;
    XShmAttach(display, &shm);
    shmctl(shm.shmid, IPC_RMID, nullptr);
    const Window root = RootWindow(display, screen);

    auto grab = [&] {
        XShmGetImage(display, root, image, 0, 0, AllPlanes);
        std::vector<uint32_t> px(static_cast<size_t>(width) * height);
        for (int y = 0; y < height; ++y) {
            std::memcpy(&px[static_cast<size_t>(y) * width], image->data + static_cast<size_t>(y) * image->bytes_per_line,
                        static_cast<size_t>(width) * 4);
        }
        return px;
    };
    // What the corner shows before the program: its first frames differ from it.
    const std::vector<uint32_t> empty = grab();

    const auto t0 = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        execvp(argv[i], &argv[i]);
        std::perror("exec");
        _exit(127);
    }
    auto elapsed_ms = [&] { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); };

    std::vector<Frame> frames;  // each frame that differed from the one before
    std::vector<uint32_t> last = empty;
    double last_change = 0;
    bool settled = false;
    while (elapsed_ms() < timeout_ms) {
        std::vector<uint32_t> px = grab();
        const double now = elapsed_ms();
        if (!similar(px, last)) {
            frames.push_back({now, px});
            last = std::move(px);
            last_change = now;
        } else if (!frames.empty() && now - last_change >= settle_ms) {
            settled = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stop(child);
    if (!settled) {
        std::printf("first_frame_ms timeout\n");
        return 1;
    }
    if (std::getenv("FIRST_FRAME_VERBOSE") != nullptr) {
        for (const Frame& f : frames) {
            size_t d = 0;
            for (size_t k = 0; k < f.pixels.size(); ++k) d += ((f.pixels[k] ^ last[k]) & 0xFFFFFFu) != 0;
            std::fprintf(stderr, "[first_frame] %.1f ms: %zu pixels differ from the settled frame\n", f.ms, d);
            if (const char* dir = std::getenv("FIRST_FRAME_DUMP")) {
                const std::string path = std::string(dir) + "/frame-" + std::to_string(static_cast<int>(f.ms)) + ".ppm";
                if (FILE* out = std::fopen(path.c_str(), "wb")) {
                    std::fprintf(out, "P6 %d %d 255\n", width, height);
                    for (uint32_t p : f.pixels) {
                        const unsigned char rgb[3] = {static_cast<unsigned char>(p >> 16), static_cast<unsigned char>(p >> 8),
                                                      static_cast<unsigned char>(p)};
                        std::fwrite(rgb, 1, 3, out);
                    }
                    std::fclose(out);
                }
            }
        }
    }
    std::printf("mapped_ms %.1f\n", frames.front().ms);
    for (const Frame& f : frames) {
        if (similar(f.pixels, last)) {
            std::printf("first_frame_ms %.1f\n", f.ms);
            return 0;
        }
    }
    std::printf("first_frame_ms %.1f\n", frames.back().ms);
    return 0;
}
