// Executable of a process from /proc/PID/exe.
#include <sys/types.h>
#include <unistd.h>

#include <string>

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
    return buf;
}

}  // namespace kestrova::probe
