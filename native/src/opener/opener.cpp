// open_external_url: the site test, then the desktop's default handler for
// web addresses (xdg-open, which hands the address to whatever browser the
// user's desktop has chosen; the shell's "open" on Windows), given the
// trimmed address.
#include "opener/opener.h"

#include "common/command_error.h"
#include "opener/launch.h"
#include "opener/url_check.h"

namespace kestrova::opener {

void open_external_url(const std::string& url) {
    const auto address = site_address(url, KESTROVA_SITE_HOST);
    if (!address) throw CommandError("That link cannot be opened from the tracker.");
    // The address that passed the test, in the caller's letter case but
    // without the white space around it: xdg-open takes a text that does
    // not begin with a scheme for a file path.
    open_with_default_handler(std::string(*address));
}

}  // namespace kestrova::opener
