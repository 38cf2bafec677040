// Executable of a process from /proc/PID/exe.
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "probe/foreground.h"

namespace kestrova::probe {

std::optional<std::string> executable_of(std::uint32_t pid) {
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    std::string buf(4096, '\0');
    const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
    // Failure: the process is gone, belongs to another user, or is a kernel
    // thread. A full buffer may be truncated, so it counts as failure too.
    if (n <= 0 || static_cast<std::size_t>(n) >= buf.size()) return std::nullopt;
    buf.resize(static_cast<std::size_t>(n));
    // The kernel marks an unlinked executable this way; the path is still
    // the one the program was started from.
    constexpr std::string_view kDeleted = " (deleted)";
    if (buf.ends_with(kDeleted)) buf.resize(buf.size() - kDeleted.size());
    return buf;
}

bool runs_our_executable(std::uint32_t pid) {
    struct stat theirs {
    }, ours{};
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    // stat follows the link to the file itself, also when it was unlinked.
    if (::stat(link.c_str(), &theirs) != 0 || ::stat("/proc/self/exe", &ours) != 0) return false;
    return theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino;
}

}  // namespace kestrova::probe
