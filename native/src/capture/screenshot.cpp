// The take_screenshot command: choose what to capture, grab it, blur, encode.
#include <cmath>
#include <condition_variable>
#include <deque>
#include <limits>
#include <mutex>
#include <string_view>
#include <thread>

#include "capture/base64.h"
#include "capture/blur.h"
#include "capture/capture.h"
#include "capture/jpeg.h"
#include "capture/screen_source.h"
#include "common/command_error.h"

namespace kestrova::capture {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/jpeg;base64,";

// The capture thread: runs the slow part of captures one after another (a
// portal that writes a fixed file cannot serve two at once). Started on
// first use; never destroyed, since a capture may still be under way while
// the process ends.
class CaptureThread {
  public:
    static CaptureThread& instance() {
        static auto* thread = new CaptureThread;
        return *thread;
    }
    void post(std::function<void()> job) {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        changed_.notify_one();
    }

  private:
    void run() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                changed_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
};

// Runs `step` and hands `done` its result or its error text.
template <typename Step>
void answer(const ScreenshotDone& done, Step&& step) {
    ScreenshotOutcome outcome;
    try {
        outcome = step();
    } catch (const SourceError& e) {
        outcome = std::string(e.what());
    } catch (const CommandError& e) {
        outcome = std::string(e.what());
    } catch (const std::exception& e) {
        outcome = std::string(e.what());
    }
    done(std::move(outcome));
}

}  // namespace

nlohmann::ordered_json to_json(const ScreenshotResult& result) {
    nlohmann::ordered_json json;
    json["base64_image"] = result.base64_image;
    json["width"] = result.width;
    json["height"] = result.height;
    json["is_blurred"] = result.is_blurred;
    return json;
}

std::int32_t physical_extent(std::uint32_t logical, float scale) {
    const float product = static_cast<float>(logical) * scale;
    if (std::isnan(product)) return 0;
    // 2^31 is the first float above the range; casting it would be undefined.
    if (product >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (product <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(product);
}

void ScreenSource::capture_frame(const DisplayInfo& display, std::int32_t x, std::int32_t y,
                                 std::int32_t width, std::int32_t height,
                                 const std::function<void(const FrameView&)>& use) {
    RgbaImage image = capture(display, x, y, width, height);
    use(FrameView{image.pixels.get(), image.pixels ? image.size : 0, image.width, image.height,
                  PixelOrder::rgbx});
}

ScreenshotResult encode_screenshot(RgbaImage& image, bool should_blur) {
    return encode_screenshot(FrameView{image.pixels.get(), image.pixels ? image.size : 0,
                                       image.width, image.height, PixelOrder::rgbx},
                             should_blur);
}

ScreenshotResult encode_screenshot(const FrameView& image, bool should_blur) {
    std::uint64_t needed = 0;
    if (__builtin_mul_overflow(std::uint64_t{image.width}, std::uint64_t{image.height}, &needed) ||
        __builtin_mul_overflow(needed, std::uint64_t{4}, &needed) || needed > image.size ||
        !image.pixels) {
        throw CommandError("Failed to construct image buffer");
    }
    // In place: the blurred pixels replace the captured ones, no second image.
    // The blur treats the four bytes of a pixel alike, so any channel order
    // blurs the same.
    if (should_blur) gaussian_blur_rgba(image.pixels, image.pixels, image.width, image.height);

    JpegBytes jpeg;
    try {
        jpeg = encode_jpeg(image.pixels, image.width, image.height, image.order);
    } catch (const JpegError& e) {
        throw CommandError(e.what());
    }
    ScreenshotResult result;
    result.base64_image.reserve(kDataUrlPrefix.size() + base64_length(jpeg.size));
    result.base64_image.append(kDataUrlPrefix);
    append_base64(result.base64_image, jpeg.data.get(), jpeg.size);
    result.width = image.width;
    result.height = image.height;
    result.is_blurred = should_blur;
    return result;
}

ScreenshotResult take_screenshot(ScreenSource& source, bool should_blur) {
    ScreenshotResult result;
    try {
        const std::vector<DisplayInfo> displays = source.list_displays();
        if (displays.empty()) throw CommandError("No screen found");
        // Only the first display in the system's order is ever captured.
        const DisplayInfo& display = displays.front();
        // Encoded straight from the source's buffer where it lends one.
        source.capture_frame(
            display, 0, 0, physical_extent(display.width, display.scale_factor),
            physical_extent(display.height, display.scale_factor),
            [&](const FrameView& frame) { result = encode_screenshot(frame, should_blur); });
    } catch (const SourceError& e) {
        throw CommandError(e.what());
    }
    return result;
}

ScreenshotResult take_screenshot(bool should_blur) {
    const std::unique_ptr<ScreenSource> source = make_desktop_source();
    return take_screenshot(*source, should_blur);
}

void take_screenshot_then(std::shared_ptr<ScreenSource> source, bool should_blur,
                          ScreenshotDone done) {
    // Here, on the main thread: the displays, and either the whole capture
    // (a quick source) or the part of it that needs this thread.
    std::function<RgbaImage()> rest;
    ScreenshotOutcome now;
    try {
        const std::vector<DisplayInfo> displays = source->list_displays();
        if (displays.empty()) throw CommandError("No screen found");
        const DisplayInfo& display = displays.front();
        const std::int32_t width = physical_extent(display.width, display.scale_factor);
        const std::int32_t height = physical_extent(display.height, display.scale_factor);
        rest = source->prepare_capture(display, 0, 0, width, height);
        if (!rest) {
            ScreenshotResult result;
            source->capture_frame(display, 0, 0, width, height, [&](const FrameView& frame) {
                result = encode_screenshot(frame, should_blur);
            });
            now = std::move(result);
        }
    } catch (const SourceError& e) {
        now = std::string(e.what());
    } catch (const CommandError& e) {
        now = std::string(e.what());
    } catch (const std::exception& e) {
        now = std::string(e.what());
    }
    if (!rest) {
        done(std::move(now));
        return;
    }
    CaptureThread::instance().post(
        [source = std::move(source), rest = std::move(rest), should_blur, done = std::move(done)] {
            answer(done, [&]() -> ScreenshotOutcome {
                RgbaImage image = rest();
                return encode_screenshot(image, should_blur);
            });
        });
}

void take_screenshot_then(bool should_blur, ScreenshotDone done) {
    take_screenshot_then(std::shared_ptr<ScreenSource>(make_desktop_source()), should_blur,
                         std::move(done));
}

}  // namespace kestrova::capture
