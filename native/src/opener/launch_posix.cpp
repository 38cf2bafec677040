// Handler start through posix_spawnp: the address is argv[1] of the
// handler, so no character of it is ever command syntax, and a failure to
// start is reported with the system's own error text (errno's strerror).
//
// Why xdg-open rather than g_app_info_launch_default_for_uri: xdg-open is the
// desktop's own entry point for "open this address" (each desktop environment
// answers it with the user's chosen browser), its start either succeeds or
// fails with an errno we can report as is, and it can be replaced for tests
// through PATH; GIO would choose the browser from its own MIME database and
// report failures in its own words.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "common/command_error.h"
#include "opener/launch.h"

extern char** environ;

namespace kestrova::opener {
namespace {

struct FileActions {
    posix_spawn_file_actions_t value;
    FileActions() { posix_spawn_file_actions_init(&value); }
    ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct SpawnAttributes {
    posix_spawnattr_t value;
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
};

}  // namespace

void launch_handler(const std::string& program, const std::string& url) {
    FileActions actions;
    // The browser that the handler starts may outlive us; it must not hold
    // our sockets (the single-instance socket among them) or other files.
    posix_spawn_file_actions_addclosefrom_np(&actions.value, 3);
    // Relative paths must not resolve in the tracker's working directory
    // (the instance directory): the handler starts in the root directory.
    posix_spawn_file_actions_addchdir_np(&actions.value, "/");

    // The calling thread may block signals (worker threads do); the handler
    // starts with none blocked and default dispositions for the usual ones.
    SpawnAttributes attributes;
    sigset_t empty, defaults;
    sigemptyset(&empty);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGCHLD);
    posix_spawnattr_setsigmask(&attributes.value, &empty);
    posix_spawnattr_setsigdefault(&attributes.value, &defaults);
    posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::string arg0 = program, arg1 = url;
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    const int rc =
        posix_spawnp(&pid, program.c_str(), &actions.value, &attributes.value, argv, environ);
    if (rc != 0) throw CommandError(std::strerror(rc));

    // Reap the handler whenever it ends, without waiting for it here.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

void open_with_default_handler(const std::string& url) { launch_handler("xdg-open", url); }

}  // namespace kestrova::opener
