// AES-256-GCM through libgcrypt (on Linux; CNG on Windows). Sealed form: nonce (12 bytes) |
// ciphertext (as long as the plain text) | tag (16 bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::secrets {

inline constexpr std::size_t kKeyBytes = 32;

// Encrypts plain under key (kKeyBytes) with the given 12-byte nonce and
// additional authenticated data. Nothing only when the library fails.
std::optional<std::string> gcm_seal(std::string_view key, std::string_view nonce,
                                    std::string_view aad, std::string_view plain);

// Same, with a fresh random nonce from the system's generator.
std::optional<std::string> gcm_seal_random(std::string_view key, std::string_view aad,
                                           std::string_view plain);

// Decrypts and authenticates; nothing when the tag does not match (wrong
// key, other aad, any changed byte) or the input is too short.
std::optional<std::string> gcm_open(std::string_view key, std::string_view aad,
                                    std::string_view sealed);

// Fills n bytes from the system's random generator; nothing on failure.
std::optional<std::string> random_bytes(std::size_t n);

// Overwrites the text's bytes before it is freed.
void wipe(std::string& text);

}  // namespace kestrova::secrets
