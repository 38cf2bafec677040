// The address as it is handed to the Windows shell's open operation. Pure:
// no platform includes.
#pragma once

#include <string>
#include <string_view>

namespace kestrova::opener {

// `address` with every byte that RFC 3986 never allows in a URI written as
// %XX (upper-case hex): '"', '<', '>', '\', '^', '`', '{', '|', '}', control
// characters, space, bytes above 0x7F (the IRI-to-URI mapping of UTF-8), and
// a '%' that does not begin an escape of two hex digits. The result names
// the same resource for a browser; what changes is that no character is left
// that the shell's handler command line could act on: a '"' would end the
// quoted "%1" of a protocol handler and add arguments, a lone "%NAME%" is
// expanded as an environment variable.
std::string shell_safe_address(std::string_view address);

}  // namespace kestrova::opener
