// Standard base64 (RFC 4648 section 4: "+" and "/", "=" padding, no line breaks).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrova::capture {

// Length of the base64 text of `size` bytes: 4 * ceil(size / 3).
constexpr std::size_t base64_length(std::size_t size) { return (size + 2) / 3 * 4; }

// Appends the base64 text of [data, data + size) to out. Large inputs are
// encoded in parallel chunks on the capture module's thread pool.
void append_base64(std::string& out, const std::uint8_t* data, std::size_t size);

}  // namespace kestrova::capture
