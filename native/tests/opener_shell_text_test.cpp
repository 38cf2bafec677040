// The address handed to the Windows shell: characters a handler's command
// line could act on are escaped, everything a URI may hold stays.
#include <gtest/gtest.h>

#include <string>

#include "opener/shell_text.h"

namespace kestrova::opener {
namespace {

TEST(ShellSafeAddress, Table) {
    const struct {
        const char* in;
        const char* out;
        const char* why;
    } cases[] = {
        // Unchanged: what a URI may hold (RFC 3986 unreserved, reserved, escapes).
        {"https://kestrova.com/help/", "https://kestrova.com/help/", "plain"},
        {"HTTPS://WWW.KESTROVA.COM/Terms/", "HTTPS://WWW.KESTROVA.COM/Terms/", "letter case kept"},
        {"https://kestrova.com/a?b=1&c=2;d=(x)*+,!$'@:~_-.#f", "https://kestrova.com/a?b=1&c=2;d=(x)*+,!$'@:~_-.#f",
         "reserved characters"},
        {"https://kestrova.com/%41%2f%ff", "https://kestrova.com/%41%2f%ff", "escapes stay escapes"},
        {"", "", "empty"},
        // Escaped: never valid in a URI, and syntax to a command line.
        {"https://kestrova.com/\"--flag", "https://kestrova.com/%22--flag", "quote ends \"%1\""},
        {"https://kestrova.com/%PATH%", "https://kestrova.com/%25PATH%25", "environment variable"},
        {"https://kestrova.com/a|b^c<d>e`f{g}h\\i", "https://kestrova.com/a%7Cb%5Ec%3Cd%3Ee%60f%7Bg%7Dh%5Ci",
         "shell operators"},
        {"https://kestrova.com/%4", "https://kestrova.com/%254", "escape cut short"},
        {"https://kestrova.com/%", "https://kestrova.com/%25", "percent at the end"},
        {"https://kestrova.com/caf\xC3\xA9", "https://kestrova.com/caf%C3%A9", "UTF-8 as its escapes"},
        {"https://kestrova.com/\x7F\x01", "https://kestrova.com/%7F%01", "control characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(shell_safe_address(c.in), c.out);
    }
}

}  // namespace
}  // namespace kestrova::opener
