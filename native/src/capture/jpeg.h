// JPEG encoding of the working image (TurboJPEG).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>

#include "capture/image.h"

namespace kestrova::capture {

// An encoder failure; what() is the encoder's own message.
class JpegError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct JpegBytes {
    struct Free {
        void operator()(unsigned char* p) const;
    };
    std::unique_ptr<unsigned char, Free> data;
    std::size_t size = 0;
};

// Encodes width x height four-byte pixels (rows without padding, channels in
// `order`) as a baseline JPEG at quality 75: three YCbCr components, all
// sampled 1 x 1, the example tables of the JPEG standard (Annex K) scaled to
// 50 %, standard Huffman tables. The X byte of each pixel is ignored (read in
// place, no copy). Throws JpegError.
JpegBytes encode_jpeg(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      PixelOrder order = PixelOrder::rgbx);

}  // namespace kestrova::capture
