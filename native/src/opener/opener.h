// Opener for links to the service's site.
#pragma once

#include <string>

namespace kestrova::opener {

// Body of the open_external_url command: an address on the site goes to the
// desktop's handler without its surrounding white space. Throws
// kestrova::CommandError with
// "That link cannot be opened from the tracker." for an address outside the
// site, or the operating system's text when the handler cannot be started.
void open_external_url(const std::string& url);

}  // namespace kestrova::opener
