// Process set-up on Linux.
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>

#include "main/process_setup.h"

namespace kestrova::app {

void prepare_process() {
    // Everything the tracker and its web view write (the profile with the
    // offline queue's screenshots, entries and notes, caches, state) is for
    // this user alone, whatever umask the session gives; the web and
    // network processes inherit it.
    ::umask(077);
    // A closed pipe on stdout or a vanished peer must not kill the process.
    std::signal(SIGPIPE, SIG_IGN);
    // WebKit's own allocator runs a scavenger thread in every WebKit process
    // that wakes eight times a second for as long as anything allocates, and
    // a window whose clock changes every second always allocates: that thread
    // was a third of the processor time of a running session. "Malloc" set
    // in the environment makes WebKit use the system allocator, which has no
    // such thread, in this process and in the web and network processes it
    // starts (they inherit the environment). A value already set is kept.
    setenv("Malloc", "1", 0);
}

std::string take_activation_token() {
    const char* value = std::getenv("XDG_ACTIVATION_TOKEN");
    std::string token = value != nullptr ? value : "";
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    return token;
}

}  // namespace kestrova::app
