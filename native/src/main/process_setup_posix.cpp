// Process set-up on Linux.
#include <malloc.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "main/process_setup.h"

namespace kestrova::app {
namespace {

// See prepare_process: the same values as the tunables given to the WebKit processes.
constexpr int kMmapThresholdBytes = 128 * 1024;
constexpr int kMallocArenas = 2;

}  // namespace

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
    // The system allocator raises its threshold for giving a block a mapping
    // of its own each time such a block is freed (up to 32 MiB). After the
    // first captures every capture's large buffers (the frame, the JPEG, the
    // data URL and the bridge's reply text, in this process and in the web
    // process) then come from the heaps, which keep the space: the heaps grew
    // with the number of captures. A fixed threshold gives every block over
    // 128 KiB a mapping of its own that goes back whole when freed. Here by
    // mallopt; in the WebKit processes, which read it when they start, by
    // the allocator's tunable in the environment (a value already set is kept).
    //
    // The allocator also gives threads arenas of their own, up to eight per
    // core, and an arena keeps what its threads freed for them. The web
    // process's many threads (on the system allocator, see above) held more
    // than ten megabytes that way, this process's capture and command
    // threads a few more; two arenas shared by all threads keep that free
    // space in one place where any thread reuses it. Nothing here allocates
    // on many threads at once for long enough to feel the shared lock.
    mallopt(M_MMAP_THRESHOLD, kMmapThresholdBytes);
    mallopt(M_ARENA_MAX, kMallocArenas);
    const std::string tunables = "glibc.malloc.mmap_threshold=" + std::to_string(kMmapThresholdBytes) +
                                 ":glibc.malloc.arena_max=" + std::to_string(kMallocArenas);
    setenv("GLIBC_TUNABLES", tunables.c_str(), 0);
    // JavaScriptCore compiles a function to machine code once it has run
    // often, and again with its optimising tiers once it runs hot, on threads
    // of its own; it keeps the code and what it gathered to make it. The
    // page's script runs a few milliseconds at a time (a render per clock
    // tick, a capture's hand-over, the big texts of which are parsed and
    // encoded by the engine's own code, never by script): the bytecode
    // interpreter runs it about as fast for the user, and without the
    // compilers the web process holds about twenty megabytes less. Read by
    // JavaScriptCore from the environment when it starts, in the web process
    // as here (a value already set is kept).
    setenv("JSC_useJIT", "false", 0);
}

std::string take_activation_token() {
    const char* value = std::getenv("XDG_ACTIVATION_TOKEN");
    std::string token = value != nullptr ? value : "";
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    return token;
}

}  // namespace kestrova::app
