// Base64 through a table of character pairs: every 12 bits of input pick two
// output characters at once, so three input bytes take two lookups.
#include "capture/base64.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "capture/parallel.h"

namespace kestrova::capture {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct PairTable {
    std::array<char, 2 * 4096> chars{};
    constexpr PairTable() {
        for (std::size_t i = 0; i < 4096; ++i) {
            chars[2 * i] = kAlphabet[i >> 6];
            chars[2 * i + 1] = kAlphabet[i & 63];
        }
    }
};
constexpr PairTable kPairs;

// Encodes whole groups of three bytes; size must be a multiple of 3.
void encode_groups(char* out, const std::uint8_t* in, std::size_t size) {
    const char* pairs = kPairs.chars.data();
    for (std::size_t i = 0; i < size; i += 3, out += 4) {
        const std::uint32_t group = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        std::memcpy(out, pairs + 2 * (group >> 12), 2);
        std::memcpy(out + 2, pairs + 2 * (group & 0xfff), 2);
    }
}

constexpr std::size_t kChunkBytes = 3 * 64 * 1024;  // below this, one thread is quicker

}  // namespace

void append_base64(std::string& out, const std::uint8_t* data, std::size_t size) {
    const std::size_t start = out.size();
    out.resize(start + base64_length(size));
    char* dst = out.data() + start;
    const std::size_t whole = size / 3 * 3;
    if (whole >= 2 * kChunkBytes) {
        const std::size_t chunks = (whole + kChunkBytes - 1) / kChunkBytes;
        parallel_for(chunks, [&](std::size_t c) {
            const std::size_t from = c * kChunkBytes;
            const std::size_t to = std::min(whole, from + kChunkBytes);
            encode_groups(dst + from / 3 * 4, data + from, to - from);
        });
    } else {
        encode_groups(dst, data, whole);
    }
    char* tail = dst + whole / 3 * 4;
    const std::size_t rest = size - whole;
    if (rest == 1) {
        const std::uint32_t b = data[whole];
        tail[0] = kAlphabet[b >> 2];
        tail[1] = kAlphabet[(b & 3) << 4];
        tail[2] = '=';
        tail[3] = '=';
    } else if (rest == 2) {
        const std::uint32_t b = (std::uint32_t{data[whole]} << 8) | data[whole + 1];
        tail[0] = kAlphabet[b >> 10];
        tail[1] = kAlphabet[(b >> 4) & 63];
        tail[2] = kAlphabet[(b & 15) << 2];
        tail[3] = '=';
    }
}

}  // namespace kestrova::capture
