#include "capture/portal_image.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "capture/screen_source.h"

namespace kestrova::capture {

ImageLimits screenshot_limits(std::uint64_t width, std::uint64_t height) {
    ImageLimits limits;
    limits.max_width = width * 2;
    limits.max_height = height * 2;
    return limits;
}

RgbaImage decode_png(const std::uint8_t* bytes, std::size_t size, const ImageLimits& limits) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    // The simplified API reports errors through png.message and never longjmps
    // out of this function.
    if (!png_image_begin_read_from_memory(&png, bytes, size)) {
        throw SourceError(std::string("The screenshot is not a readable PNG image: ") +
                          png.message);
    }
    png.format = PNG_FORMAT_RGBA;
    if (png.width == 0 || png.height == 0) {
        png_image_free(&png);
        throw SourceError("The screenshot is an empty PNG image");
    }
    // Only the header has been read: a small file can name a huge image
    // (a PNG of one colour compresses about a thousand to one).
    const std::uint64_t pixels = std::uint64_t{png.width} * png.height;
    if (png.width > limits.max_width || png.height > limits.max_height ||
        pixels > limits.max_pixels) {
        png_image_free(&png);
        throw ImageTooLarge(
            "The portal's screenshot is " + std::to_string(png.width) + "x" +
            std::to_string(png.height) + " pixels, more than this desktop shows (at most " +
            std::to_string(limits.max_width) + "x" + std::to_string(limits.max_height) + " and " +
            std::to_string(limits.max_pixels / 1'000'000) + " megapixels); it was not decoded");
    }
    RgbaImage image = RgbaImage::allocate(png.width, png.height);
    if (!png_image_finish_read(&png, nullptr, image.pixels.get(), 0, nullptr)) {
        const std::string message = png.message;
        png_image_free(&png);
        throw SourceError("The screenshot PNG image could not be decoded: " + message);
    }
    return image;
}

PixelRect area_in_image(const LogicalRect& desktop, const LogicalRect& monitor, float scale,
                        const PixelRect& request, std::uint32_t image_width,
                        std::uint32_t image_height) {
    PixelRect out;
    if (desktop.width <= 0 || desktop.height <= 0 || !(scale > 0.0f)) return out;
    // Image pixels per logical unit, and per physical pixel of the monitor.
    const double density_x = static_cast<double>(image_width) / desktop.width;
    const double density_y = static_cast<double>(image_height) / desktop.height;
    const double kx = density_x / scale;
    const double ky = density_y / scale;
    const double left = (monitor.x - desktop.x) * density_x + request.x * kx;
    const double top = (monitor.y - desktop.y) * density_y + request.y * ky;
    const double right = left + request.width * kx;
    const double bottom = top + request.height * ky;
    const auto clamp_x = [&](double v) {
        return static_cast<std::int32_t>(std::clamp(std::lround(v), 0l, long{image_width}));
    };
    const auto clamp_y = [&](double v) {
        return static_cast<std::int32_t>(std::clamp(std::lround(v), 0l, long{image_height}));
    };
    out.x = clamp_x(left);
    out.y = clamp_y(top);
    out.width = std::max(0, clamp_x(right) - out.x);
    out.height = std::max(0, clamp_y(bottom) - out.y);
    return out;
}

RgbaImage crop(const RgbaImage& image, const PixelRect& area) {
    RgbaImage out = RgbaImage::allocate(static_cast<std::uint32_t>(area.width),
                                        static_cast<std::uint32_t>(area.height));
    const std::size_t row_bytes = std::size_t{out.width} * 4;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t* src =
            image.pixels.get() +
            ((std::size_t{static_cast<std::uint32_t>(area.y)} + y) * image.width +
             static_cast<std::uint32_t>(area.x)) *
                4;
        std::memcpy(out.pixels.get() + y * row_bytes, src, row_bytes);
    }
    return out;
}

}  // namespace kestrova::capture
