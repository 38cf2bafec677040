// The capture module's working image: 8-bit RGBA, four bytes per pixel in the
// order red, green, blue, alpha, rows top to bottom without padding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrova::capture {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Owned pixel bytes; `size` may exceed width * height * 4 but a source
    // that returns fewer bytes is caught before the image is used.
    std::unique_ptr<std::uint8_t[]> pixels;
    std::size_t size = 0;

    // Allocates width * height * 4 bytes, left uninitialised (the caller fills them).
    static RgbaImage allocate(std::uint32_t width, std::uint32_t height) {
        RgbaImage image;
        image.width = width;
        image.height = height;
        image.size = std::size_t{width} * height * 4;
        image.pixels.reset(new std::uint8_t[image.size]);
        return image;
    }
};

}  // namespace kestrova::capture
