// The window's default icon: 16x16 straight-alpha RGBA pixels, rows top to
// bottom, drawn by native/icons/draw-icons from the same artwork as the
// packaging icons.
#pragma once

#include <cstdint>

namespace kestrova::shell {

inline constexpr int kWindowIconSize = 16;
extern const std::uint8_t kWindowIcon16[16 * 16 * 4];

}  // namespace kestrova::shell
