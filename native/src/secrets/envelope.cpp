#include "secrets/envelope.h"

namespace kestrova::secrets {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int value_of(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) |
                           (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        if (rest == 2) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
        out.push_back(kAlphabet[v >> 18]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        const int pad =
            last ? (text[i + 3] == '=') + (text[i + 2] == '=' && text[i + 3] == '=') : 0;
        int v[4];
        for (int k = 0; k < 4 - pad; ++k) {
            v[k] = value_of(text[i + k]);
            if (v[k] < 0) return std::nullopt;
        }
        if (pad == 2) {
            if ((v[1] & 15) != 0) return std::nullopt;  // unused bits must be zero
            out.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
        } else if (pad == 1) {
            if ((v[2] & 3) != 0) return std::nullopt;
            out.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
            out.push_back(static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2)));
        } else {
            out.push_back(static_cast<char>((v[0] << 2) | (v[1] >> 4)));
            out.push_back(static_cast<char>(((v[1] & 15) << 4) | (v[2] >> 2)));
            out.push_back(static_cast<char>(((v[2] & 3) << 6) | v[3]));
        }
    }
    return out;
}

std::string envelope_text(std::string_view sealed) {
    return std::string(kEnvelopePrefix) + base64_encode(sealed);
}

std::optional<std::string> envelope_bytes(std::string_view text) {
    if (text.substr(0, kEnvelopePrefix.size()) != kEnvelopePrefix) return std::nullopt;
    auto bytes = base64_decode(text.substr(kEnvelopePrefix.size()));
    if (!bytes || bytes->size() < kNonceBytes + kTagBytes) return std::nullopt;
    return bytes;
}

}  // namespace kestrova::secrets
