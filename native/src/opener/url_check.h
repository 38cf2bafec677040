// The test that decides whether an address may be opened from the tracker:
// only HTTPS pages of the service's site. Pure: no platform includes.
#pragma once

#include <optional>
#include <string_view>

namespace kestrova::opener {

// True when url, after removing leading and trailing Unicode White_Space and
// lower-casing ASCII letters, contains no further white space and is exactly
// "https://" + site_host or "https://www." + site_host, or begins with one of
// them followed by "/". site_host must be lower case.
//
// A port, query or fragment right after the host, user information, another
// sub-domain and longer hosts are all refused. An address containing a NUL
// character is refused too: it could not reach the handler unchanged.
bool is_site_address(std::string_view url, std::string_view site_host);

// The address that passed is_site_address: url without its leading and
// trailing white space, letter case as sent (a view into url). Nothing when
// the address is refused.
std::optional<std::string_view> site_address(std::string_view url, std::string_view site_host);

// True for the 25 code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

}  // namespace kestrova::opener
