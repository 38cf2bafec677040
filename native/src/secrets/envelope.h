// The printable form of a protected value: "kv1:" followed by standard
// base64 (with padding) of nonce | ciphertext | tag. Pure: no platform
// includes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::secrets {

inline constexpr std::string_view kEnvelopePrefix = "kv1:";
inline constexpr std::size_t kNonceBytes = 12;  // 96-bit GCM nonce
inline constexpr std::size_t kTagBytes = 16;    // 128-bit GCM tag

// Standard base64 with padding (RFC 4648, section 4).
std::string base64_encode(std::string_view bytes);

// Strict decoding: only the standard alphabet, length a multiple of 4,
// padding only at the end, unused bits zero. Nothing on any violation.
std::optional<std::string> base64_decode(std::string_view text);

// "kv1:" + base64(sealed).
std::string envelope_text(std::string_view sealed);

// The sealed bytes of an envelope, or nothing when the text is not one
// (other prefix, bad base64, shorter than a nonce and a tag).
std::optional<std::string> envelope_bytes(std::string_view text);

}  // namespace kestrova::secrets
