// TurboJPEG reads four-byte rows directly (RGBX, BGRX, XRGB, XBGR: the X byte
// is skipped), so dropping alpha, or a display server's padding byte, costs no copy.
#include "capture/jpeg.h"

#include <turbojpeg.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "capture/parallel.h"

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

namespace {

// One compressor per thread, kept for the thread's life.
tjhandle thread_compressor() {
    thread_local Compressor compressor;
    return compressor.handle;
}

JpegBytes compress(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                   PixelOrder order) {
    const tjhandle handle = thread_compressor();
    if (!handle) throw JpegError(tjGetErrorStr2(nullptr));
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // No TJFLAG_PROGRESSIVE: baseline sequential. Without TJFLAG_ACCURATEDCT /
    // FASTDCT the library's default (accurate integer) DCT is used.
    const int rc = tjCompress2(handle, pixels, static_cast<int>(width), 0, static_cast<int>(height),
                               turbojpeg_format(order), &out, &size, TJSAMP_444, kQuality, 0);
    JpegBytes bytes;
    bytes.data.reset(out);
    if (rc != 0) throw JpegError(tjGetErrorStr2(handle));
    bytes.size = size;
    return bytes;
}

// Where a JPEG of one strip splits: the marker segments before the scan
// (with the frame header's height field), the scan header, and the
// entropy-coded data up to EOI.
struct Layout {
    std::size_t sof_height = 0;  // offset of the 16-bit image height in SOF0
    std::size_t sos = 0;         // offset of the SOS marker
    std::size_t data = 0;        // first byte after the SOS segment
    std::size_t end = 0;         // offset of the EOI marker
};

std::optional<Layout> layout_of(const JpegBytes& jpeg) {
    const unsigned char* b = jpeg.data.get();
    const std::size_t n = jpeg.size;
    if (n < 4 || b[0] != 0xFF || b[1] != 0xD8 || b[n - 2] != 0xFF || b[n - 1] != 0xD9)
        return std::nullopt;
    Layout layout;
    std::size_t pos = 2;
    while (pos + 4 <= n && b[pos] == 0xFF) {
        const unsigned marker = b[pos + 1];
        const std::size_t length = std::size_t{b[pos + 2]} << 8 | b[pos + 3];
        if (marker == 0xDD) return std::nullopt;  // restart markers of its own: not ours to stitch
        if (marker == 0xC0) layout.sof_height = pos + 5;
        if (marker == 0xDA) {
            layout.sos = pos;
            layout.data = pos + 2 + length;
            layout.end = n - 2;
            if (layout.sof_height == 0 || layout.data > layout.end) return std::nullopt;
            return layout;
        }
        pos += 2 + length;
    }
    return std::nullopt;
}

// The strips of one image as a single JPEG: the first strip's headers with
// the whole height and a restart interval of one strip, then each strip's
// entropy-coded data with a restart marker between two strips. A restart
// resets the DC predictions as a new strip's encoder starts them, and every
// 8 x 8 block is transformed and quantised on its own, so the decoded pixels
// are exactly those of one encoding of the whole image. Nothing when the
// strips do not share their tables (an encoder setting from the
// environment, say): the caller then encodes the image in one piece.
std::optional<JpegBytes> stitch(const std::vector<JpegBytes>& parts, std::uint32_t height,
                                unsigned restart_interval) {
    std::vector<Layout> layouts;
    for (const JpegBytes& part : parts) {
        const auto layout = layout_of(part);
        if (!layout) return std::nullopt;
        layouts.push_back(*layout);
    }
    const Layout& first = layouts.front();
    std::size_t total = first.data + 6 + 2;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Layout& l = layouts[i];
        // Same headers as the first strip but for the height.
        if (l.data != first.data ||
            std::memcmp(parts[i].data.get(), parts[0].data.get(), first.sof_height) != 0 ||
            std::memcmp(parts[i].data.get() + first.sof_height + 2,
                        parts[0].data.get() + first.sof_height + 2,
                        first.data - first.sof_height - 2) != 0) {
            return std::nullopt;
        }
        total += l.end - l.data + 2;
    }
    JpegBytes out;
    out.data.reset(tjAlloc(static_cast<int>(total)));
    if (!out.data) throw JpegError("Out of memory for the JPEG image");
    unsigned char* w = out.data.get();
    const unsigned char* head = parts[0].data.get();
    std::memcpy(w, head, first.sos);
    w[first.sof_height] = static_cast<unsigned char>(height >> 8);
    w[first.sof_height + 1] = static_cast<unsigned char>(height & 0xFF);
    w += first.sos;
    const unsigned char dri[6] = {0xFF,
                                  0xDD,
                                  0x00,
                                  0x04,
                                  static_cast<unsigned char>(restart_interval >> 8),
                                  static_cast<unsigned char>(restart_interval & 0xFF)};
    std::memcpy(w, dri, sizeof dri);
    w += sizeof dri;
    std::memcpy(w, head + first.sos, first.data - first.sos);
    w += first.data - first.sos;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const Layout& l = layouts[i];
        std::memcpy(w, parts[i].data.get() + l.data, l.end - l.data);
        w += l.end - l.data;
        *w++ = 0xFF;
        *w++ = i + 1 < parts.size() ? static_cast<unsigned char>(0xD0 + i % 8) : 0xD9;
    }
    out.size = static_cast<std::size_t>(w - out.data.get());
    return out;
}

// At least this many rows of 8 x 8 blocks per strip: below that the strips'
// own headers and the threads' start cost more than they save.
constexpr std::uint32_t kMinBlockRowsPerStrip = 8;

}  // namespace

JpegBytes encode_jpeg(const std::uint8_t* pixels, std::uint32_t width, std::uint32_t height,
                      PixelOrder order) {
    if (width > INT_MAX || height > INT_MAX) throw JpegError("Image too large for JPEG encoding");
    // Horizontal strips of whole block rows, encoded in parallel and joined
    // with restart markers (see stitch).
    const std::uint32_t block_rows = (height + 7) / 8;
    const std::uint32_t blocks_per_row = (width + 7) / 8;
    std::size_t strips =
        std::min<std::size_t>(parallel_width(), block_rows / kMinBlockRowsPerStrip);
    if (strips > 1) {
        const std::uint32_t rows_per_strip =
            static_cast<std::uint32_t>((block_rows + strips - 1) / strips) * 8;
        strips = (height + rows_per_strip - 1) / rows_per_strip;
        const std::uint64_t interval = std::uint64_t{blocks_per_row} * (rows_per_strip / 8);
        if (strips > 1 && interval <= 0xFFFF) {
            std::vector<JpegBytes> parts(strips);
            std::vector<std::string> errors(strips);
            parallel_for(strips, [&](std::size_t i) {
                const std::uint32_t top = static_cast<std::uint32_t>(i) * rows_per_strip;
                const std::uint32_t rows = std::min(rows_per_strip, height - top);
                try {
                    parts[i] = compress(pixels + std::size_t{top} * width * 4, width, rows, order);
                } catch (const std::exception& e) {
                    errors[i] = e.what();
                }
            });
            for (const std::string& error : errors) {
                if (!error.empty()) throw JpegError(error);
            }
            if (auto joined = stitch(parts, height, static_cast<unsigned>(interval)))
                return std::move(*joined);
        }
    }
    return compress(pixels, width, height, order);
}

}  // namespace kestrova::capture
