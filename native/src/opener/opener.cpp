// open_external_url: the site test, then the desktop's default handler for
// web addresses (xdg-open, which hands the address to whatever browser the
// user's desktop has chosen).
#include "opener/opener.h"

#include "common/command_error.h"
#include "opener/launch.h"
#include "opener/url_check.h"

namespace kestrova::opener {

void open_external_url(const std::string& url) {
    if (!is_site_address(url, KESTROVA_SITE_HOST)) {
        throw CommandError("That link cannot be opened from the tracker.");
    }
    // The address as received, not the test form: case and surrounding
    // white space as the caller sent them.
    launch_handler("xdg-open", url);
}

}  // namespace kestrova::opener
