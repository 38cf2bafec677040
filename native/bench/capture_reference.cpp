// The yardstick for take_screenshot on a real screen: what a plain program
// does for the same result with the usual libraries. It keeps one MIT-SHM
// segment for the whole run, grabs the root window into it, optionally blurs
// it with OpenCV (77 x 77, sigma 12, replicated edges, as the synthetic
// benchmark), encodes it with tjCompress2 straight from the server's BGRX
// buffer (quality 75, 4:4:4) and builds the base64 data URL with a plain
// table encoder. With --ours the same loop calls our take_screenshot
// instead (the process-wide source, as the application does), for the
// native half of the comparison and for instruction counts under callgrind.
//   capture_reference [--ours] [--blur] [--count N]   one line per call: milliseconds
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <turbojpeg.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <opencv2/imgproc.hpp>
#include <string>

#include "capture/capture.h"

namespace {

std::string base64(const unsigned char* data, std::size_t size) {
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= size; i += 3) {
        const unsigned v = unsigned{data[i]} << 16 | unsigned{data[i + 1]} << 8 | data[i + 2];
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += table[(v >> 6) & 63];
        out += table[v & 63];
    }
    if (i < size) {
        const unsigned v =
            unsigned{data[i]} << 16 | (i + 1 < size ? unsigned{data[i + 1]} << 8 : 0);
        out += table[v >> 18];
        out += table[(v >> 12) & 63];
        out += i + 1 < size ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "capture_reference: %s\n", what);
    std::exit(1);
}

class Reference {
  public:
    Reference() {
        display_ = XOpenDisplay(nullptr);
        if (!display_ || !XShmQueryExtension(display_)) fail("no X display with MIT-SHM");
        const int screen = DefaultScreen(display_);
        image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                 DefaultDepth(display_, screen), ZPixmap, nullptr, &info_,
                                 DisplayWidth(display_, screen), DisplayHeight(display_, screen));
        if (!image_ || image_->bits_per_pixel != 32) fail("no 32-bit image");
        info_.shmid =
            shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
                   IPC_CREAT | 0600);
        info_.shmaddr = image_->data = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
        info_.readOnly = False;
        XShmAttach(display_, &info_);
        XSync(display_, False);
        shmctl(info_.shmid, IPC_RMID, nullptr);
        compressor_ = tjInitCompress();
    }
    ~Reference() {
        tjDestroy(compressor_);
        XShmDetach(display_, &info_);
        XSync(display_, False);
        image_->data = nullptr;
        XDestroyImage(image_);
        shmdt(info_.shmaddr);
        XCloseDisplay(display_);
    }

    std::string shot(bool blur) {
        XShmGetImage(display_, DefaultRootWindow(display_), image_, 0, 0, AllPlanes);
        if (blur) {
            cv::Mat pixels(image_->height, image_->width, CV_8UC4, image_->data,
                           static_cast<std::size_t>(image_->bytes_per_line));
            cv::GaussianBlur(pixels, pixels, cv::Size(77, 77), 12.0, 12.0, cv::BORDER_REPLICATE);
        }
        unsigned char* jpeg = nullptr;
        unsigned long size = 0;
        if (tjCompress2(compressor_, reinterpret_cast<unsigned char*>(image_->data), image_->width,
                        image_->bytes_per_line, image_->height, TJPF_BGRX, &jpeg, &size, TJSAMP_444,
                        75, 0) != 0) {
            fail(tjGetErrorStr2(compressor_));
        }
        std::string url = "data:image/jpeg;base64," + base64(jpeg, size);
        tjFree(jpeg);
        return url;
    }

  private:
    Display* display_ = nullptr;
    XImage* image_ = nullptr;
    XShmSegmentInfo info_{};
    tjhandle compressor_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
    bool ours = false, blur = false;
    int count = 5;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ours") == 0) ours = true;
        if (std::strcmp(argv[i], "--blur") == 0) blur = true;
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::max(1, std::atoi(argv[++i]));
    }
    Reference reference;
    std::size_t bytes = 0;
    const auto one = [&] {
        bytes = ours ? kestrova::capture::take_screenshot(blur).base64_image.size()
                     : reference.shot(blur).size();
    };
    one();  // warm-up: the segment (ours: the kept connection), page faults, OpenCV's threads
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        one();
        std::printf("%.3f\n", std::chrono::duration<double, std::milli>(
                                  std::chrono::steady_clock::now() - start)
                                  .count());
    }
    std::fprintf(stderr, "capture_reference: %zu characters per data URL\n", bytes);
    return 0;
}
