// Separable Gaussian blur of RGBA bytes.
//
// Both passes compute 64 consecutive channel values (16 pixels) at a time in
// eight 8-float vectors, so the inner loop is one broadcast weight, two
// unaligned loads, an add and a multiply-add per vector and tap. The kernel is
// symmetric, so the taps at +d and -d share one multiply. With interleaved
// RGBA the same channel of the pixel d steps away sits 4 * d floats further
// on, so the horizontal pass is a plain 1-D convolution with a stride of 4 over
// a float copy of the row padded with repeated edge pixels. The vertical pass
// walks down a 64-byte column strip keeping the last 77 rows as floats in a
// small ring (20 KiB, in L1), so it needs no second image and works in place.
//
// The loops (blur_loops.inc) are compiled for AVX2 + FMA with intrinsics and
// for any target with GCC's generic vectors; the first call picks the AVX2
// ones when the processor has them, so the binary runs on any x86-64.
#include "capture/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "capture/blur_isa.h"
#include "capture/parallel.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KESTROVA_HAVE_AVX2_PATH 1
#endif

namespace kestrova::capture {
namespace {

struct Pass {
    const std::uint8_t* src;
    std::uint8_t* dst;
    std::size_t width;   // pixels
    std::size_t height;  // rows
    const float* half;   // half[d] = weight of the taps at distance d
    std::size_t radius;
};

// Portable path: GCC generic vectors of 8 floats.
namespace generic {

using Vec = float __attribute__((vector_size(32)));
using VecU32 = std::uint32_t __attribute__((vector_size(32)));
constexpr std::size_t kLanes = 8;
constexpr std::size_t kVectors = 4;

// These helpers are always inlined, so GCC's note about the ABI of 32-byte
// vector arguments without AVX concerns no real call (the note is reported
// at the end of the file, hence no pop).
#pragma GCC diagnostic ignored "-Wpsabi"
[[gnu::always_inline]] inline Vec splat(float x) { return Vec{} + x; }
[[gnu::always_inline]] inline Vec load(const float* p) {
    Vec v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
[[gnu::always_inline]] inline void store(float* p, Vec v) { std::memcpy(p, &v, sizeof v); }
[[gnu::always_inline]] inline Vec load_u8(const std::uint8_t* p) {
    Vec v;
    for (std::size_t i = 0; i < kLanes; ++i) v[i] = p[i];
    return v;
}
[[gnu::always_inline]] inline Vec add(Vec a, Vec b) { return a + b; }
[[gnu::always_inline]] inline Vec mul_add(Vec a, Vec b, Vec c) { return a * b + c; }
// Rounds to nearest (ties to even) and stores bytes: adding 1.5 * 2^23 to a
// value in [0, 255] leaves the rounded integer in the low mantissa bits.
[[gnu::always_inline]] inline void store_u8(std::uint8_t* out, const Vec (&acc)[kVectors]) {
    for (std::size_t k = 0; k < kVectors; ++k) {
        Vec v = acc[k];
        v = v < 0.0f ? splat(0.0f) : v;
        v = v > 255.0f ? splat(255.0f) : v;
        v += 12582912.0f;
        VecU32 bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (std::size_t i = 0; i < kLanes; ++i) out[k * kLanes + i] = static_cast<std::uint8_t>(bits[i]);
    }
}

#include "capture/blur_loops.inc"

}  // namespace generic

#ifdef KESTROVA_HAVE_AVX2_PATH
#pragma GCC push_options
#pragma GCC target("avx2,fma")
namespace avx2 {

using Vec = __m256;
constexpr std::size_t kLanes = 8;
constexpr std::size_t kVectors = 8;

[[gnu::always_inline]] inline Vec splat(float x) { return _mm256_set1_ps(x); }
[[gnu::always_inline]] inline Vec load(const float* p) { return _mm256_loadu_ps(p); }
[[gnu::always_inline]] inline void store(float* p, Vec v) { _mm256_storeu_ps(p, v); }
[[gnu::always_inline]] inline Vec load_u8(const std::uint8_t* p) {
    return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
[[gnu::always_inline]] inline Vec add(Vec a, Vec b) { return _mm256_add_ps(a, b); }
[[gnu::always_inline]] inline Vec mul_add(Vec a, Vec b, Vec c) { return _mm256_fmadd_ps(a, b, c); }
// cvtps rounds to nearest, ties to even (the default rounding mode); the two
// saturating packs clamp to [0, 255]; the permute undoes their lane order.
[[gnu::always_inline]] inline void store_u8(std::uint8_t* out, const Vec (&acc)[kVectors]) {
    const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    for (std::size_t k = 0; k < kVectors; k += 4) {
        const __m256i a = _mm256_packs_epi32(_mm256_cvtps_epi32(acc[k]), _mm256_cvtps_epi32(acc[k + 1]));
        const __m256i b = _mm256_packs_epi32(_mm256_cvtps_epi32(acc[k + 2]), _mm256_cvtps_epi32(acc[k + 3]));
        const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * kLanes), bytes);
    }
}

#include "capture/blur_loops.inc"

}  // namespace avx2
#pragma GCC pop_options
#endif

// 64-byte alignment keeps the float rows on cache-line boundaries. The
// aligned forms of operator new and delete are standard C++ and exist on
// every platform (std::aligned_alloc is missing from Windows' C runtime).
constexpr std::align_val_t kRowAlignment{64};

struct AlignedDeleter {
    void operator()(float* p) const { ::operator delete[](p, kRowAlignment); }
};
using FloatBuffer = std::unique_ptr<float[], AlignedDeleter>;

FloatBuffer float_buffer(std::size_t count) {
    const std::size_t bytes = (count * sizeof(float) + 63) / 64 * 64;
    // Throws std::bad_alloc when the memory is not there.
    return FloatBuffer(static_cast<float*>(::operator new[](bytes, kRowAlignment)));
}

}  // namespace

std::vector<float> gaussian_kernel(float sigma) {
    const double length = ((static_cast<double>(sigma) - 0.8) / 0.3 + 1.0) * 2.0 + 1.0;
    std::size_t taps = length < 3.0 ? 3 : static_cast<std::size_t>(length);
    taps |= 1;
    const std::size_t radius = taps / 2;
    std::vector<float> kernel(taps);
    const float denominator = 2.0f * sigma * sigma;
    float sum = 0.0f;
    for (std::size_t i = 0; i < taps; ++i) {
        const float d = static_cast<float>(static_cast<std::ptrdiff_t>(i) - static_cast<std::ptrdiff_t>(radius));
        kernel[i] = std::exp(-(d * d) / denominator);
        sum += kernel[i];
    }
    for (float& w : kernel) w /= sum;
    return kernel;
}

namespace {

bool avx2_available() {
#ifdef KESTROVA_HAVE_AVX2_PATH
    static const bool available = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    return available;
#else
    return false;
#endif
}

constexpr std::size_t kRowsPerHorizontalItem = 4;

template <class Isa>
void blur_with(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
               const std::vector<float>& kernel) {
    const std::size_t radius = kernel.size() / 2;
    const float* half = kernel.data() + radius;
    const std::size_t values = static_cast<std::size_t>(width) * 4;

    // Horizontal pass from the source into the destination (each row is
    // copied into its float line first, so src == dst is fine), then the
    // vertical pass in place, one column strip per work item. No
    // intermediate image.
    const Pass horizontal{src, dst, width, height, half, radius};
    const std::size_t line_size = Isa::line_floats(horizontal);
    const std::size_t row_items = (height + kRowsPerHorizontalItem - 1) / kRowsPerHorizontalItem;
    parallel_for(row_items, [&](std::size_t item) {
        const FloatBuffer line = float_buffer(line_size);
        const std::size_t first = item * kRowsPerHorizontalItem;
        Isa::horizontal_rows(horizontal, first, std::min<std::size_t>(first + kRowsPerHorizontalItem, height),
                             line.get());
    });

    const Pass vertical{dst, dst, width, height, half, radius};
    const std::size_t ring_size = Isa::ring_floats(vertical);
    const std::size_t block = Isa::block_values();
    parallel_for((values + block - 1) / block, [&](std::size_t item) {
        const FloatBuffer ring = float_buffer(ring_size);
        Isa::vertical_strip(vertical, item * block, ring.get());
    });
}

struct GenericIsa {
    static std::size_t line_floats(const Pass& p) { return generic::line_floats(p); }
    static std::size_t ring_floats(const Pass& p) { return generic::ring_floats(p); }
    static std::size_t block_values() { return generic::block_values(); }
    static void horizontal_rows(const Pass& p, std::size_t a, std::size_t b, float* l) { generic::horizontal_rows(p, a, b, l); }
    static void vertical_strip(const Pass& p, std::size_t c, float* r) { generic::vertical_strip(p, c, r); }
};

#ifdef KESTROVA_HAVE_AVX2_PATH
struct Avx2Isa {
    static std::size_t line_floats(const Pass& p) { return avx2::line_floats(p); }
    static std::size_t ring_floats(const Pass& p) { return avx2::ring_floats(p); }
    static std::size_t block_values() { return avx2::block_values(); }
    static void horizontal_rows(const Pass& p, std::size_t a, std::size_t b, float* l) { avx2::horizontal_rows(p, a, b, l); }
    static void vertical_strip(const Pass& p, std::size_t c, float* r) { avx2::vertical_strip(p, c, r); }
};
#endif

}  // namespace

std::vector<BlurIsa> available_blur_isas() {
    std::vector<BlurIsa> isas{BlurIsa::generic};
    if (avx2_available()) isas.push_back(BlurIsa::avx2);
    return isas;
}

void gaussian_blur_rgba_with(BlurIsa isa, const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width,
                             std::uint32_t height, float sigma) {
    if (width == 0 || height == 0) return;
    const std::vector<float> kernel = gaussian_kernel(sigma);
#ifdef KESTROVA_HAVE_AVX2_PATH
    if (isa == BlurIsa::avx2 && avx2_available()) {
        blur_with<Avx2Isa>(src, dst, width, height, kernel);
        return;
    }
#endif
    (void)isa;
    blur_with<GenericIsa>(src, dst, width, height, kernel);
}

void gaussian_blur_rgba(const std::uint8_t* src, std::uint8_t* dst, std::uint32_t width, std::uint32_t height,
                        float sigma) {
    gaussian_blur_rgba_with(avx2_available() ? BlurIsa::avx2 : BlurIsa::generic, src, dst, width, height, sigma);
}

}  // namespace kestrova::capture
