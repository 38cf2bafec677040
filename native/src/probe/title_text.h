// Text conversions for window titles: what the window system hands us
// (UTF-8 that may be damaged, or Latin-1) into UTF-16 units, and the
// reported title: its first kMaxTitleUnits units, converted to UTF-8.
// Pure: no platform includes, tested without a display.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrova::probe {

// A title holds at most this many UTF-16 units: the foreground-window
// facility reads titles into a buffer of 255 units including the terminator.
inline constexpr std::size_t kMaxTitleUnits = 254;

// UTF-8 to UTF-16. Every ill-formed sequence (stray continuation byte,
// truncated or overlong sequence, encoded surrogate, value above U+10FFFF)
// becomes one U+FFFD per maximal ill-formed subpart, as browsers decode.
std::u16string utf16_from_utf8(std::string_view bytes);

// Latin-1 (ISO 8859-1) to UTF-16: every byte is the code point of its value.
std::u16string utf16_from_latin1(std::string_view bytes);

// UTF-16 to UTF-8. A unit that is not part of a valid surrogate pair becomes
// U+FFFD; everything else is converted unchanged.
std::string utf8_from_utf16(std::u16string_view units);

// The reported title: the first kMaxTitleUnits units, as UTF-8. A surrogate
// pair split by the cut leaves its high half alone, which becomes U+FFFD,
// exactly as a title read into the fixed buffer would.
std::string reported_title(std::u16string_view units);

}  // namespace kestrova::probe
