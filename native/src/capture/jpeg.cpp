// TurboJPEG reads four-byte rows directly (RGBX, BGRX, XRGB, XBGR: the X byte
// is skipped), so dropping alpha, or a display server's padding byte, costs no copy.
#include "capture/jpeg.h"

#include <turbojpeg.h>

#include <climits>
#include <string>

namespace kestrova::capture {
namespace {

constexpr int kQuality = 75;

int turbojpeg_format(PixelOrder order) {
    switch (order) {
        case PixelOrder::rgbx:
            return TJPF_RGBX;
        case PixelOrder::bgrx:
            return TJPF_BGRX;
        case PixelOrder::xrgb:
            return TJPF_XRGB;
        case PixelOrder::xbgr:
            return TJPF_XBGR;
    }
    return TJPF_RGBX;
}

struct Compressor {
    tjhandle handle = tjInitCompress();
    ~Compressor() {
        if (handle) tjDestroy(handle);
    }
};

}  // namespace

void JpegBytes::Free::operator()(unsigned char* p) const { tjFree(p); }

JpegBytes encode_jpeg(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      PixelOrder order) {
    if (width > INT_MAX || height > INT_MAX) throw JpegError("Image too large for JPEG encoding");
    Compressor compressor;
    if (!compressor.handle) throw JpegError(tjGetErrorStr2(nullptr));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // No TJFLAG_PROGRESSIVE: baseline sequential. Without TJFLAG_ACCURATEDCT /
    // FASTDCT the library's default (accurate integer) DCT is used.
    const int rc =
        tjCompress2(compressor.handle, pixels, static_cast<int>(width), 0, static_cast<int>(height),
                    turbojpeg_format(order), &out, &size, TJSAMP_444, kQuality, 0);
    JpegBytes bytes;
    bytes.data.reset(out);
    if (rc != 0) throw JpegError(tjGetErrorStr2(compressor.handle));
    bytes.size = size;
    return bytes;
}

}  // namespace kestrova::capture
