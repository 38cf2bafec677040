// Start-up pieces on POSIX systems: directories, the guard's scope (runtime
// directory and session) and the large-stack thread.
#include "main/startup.h"

#include <pthread.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

namespace kestrova::app {

namespace {

const char* non_empty_env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// The user's home: $HOME, else the password database's entry.
std::filesystem::path home_dir() {
    if (const char* home = non_empty_env("HOME")) return home;
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
        found != nullptr && found->pw_dir != nullptr) {
        return found->pw_dir;
    }
    return {};
}

// Creates `dir` and its missing parents, each with mode 0700 (before the
// umask), as the base directory specification asks; `dir` itself, when it
// is already there as a directory of ours that an earlier build left open
// to others, is closed to them. Errors are left to the caller's checks.
void create_private_directories(const std::filesystem::path& dir) {
    std::filesystem::path partial;
    for (const auto& part : dir) {
        partial /= part;
        ::mkdir(partial.c_str(), 0700);
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0) {
        ::chmod(dir.c_str(), st.st_mode & 0700);
    }
}

}  // namespace

std::filesystem::path instance_dir() {
    std::filesystem::path base;
    if (const char* appdata = std::getenv("APPDATA")) {
        base = appdata;
    } else if (const char* state = non_empty_env("XDG_STATE_HOME");
               state != nullptr && state[0] == '/') {
        base = state;  // a relative value is invalid and ignored (XDG base directories)
    } else if (const std::filesystem::path home = home_dir(); !home.empty()) {
        base = home / ".local" / "state";
    } else {
        return {};
    }
    std::filesystem::path dir = base / kInstanceDirName;
    create_private_directories(dir);
    return dir;
}

void close_descriptor(int fd) { ::close(fd); }

std::string path_text(const std::filesystem::path& path) { return to_valid_utf8(path.native()); }

bool is_own_directory(const std::filesystem::path& dir) {
    struct stat st {};
    if (dir.empty() || ::lstat(dir.c_str(), &st) != 0) return false;
    return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

void enter_working_directory() {
    const std::filesystem::path dir = instance_dir();
    std::error_code ec;
    if (is_own_directory(dir)) {
        std::filesystem::current_path(dir, ec);
        if (!ec) return;
    }
    if (const char* home = std::getenv("HOME")) {
        std::filesystem::current_path(home, ec);  // a failure here is ignored too
    }
}

std::optional<std::filesystem::path> private_runtime_dir() {
    const char* value = non_empty_env("XDG_RUNTIME_DIR");
    if (value == nullptr || value[0] != '/') return std::nullopt;
    const std::filesystem::path dir = value;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 077) != 0) {
        return std::nullopt;
    }
    // The socket's path must fit a Unix socket address.
    if (session_socket_file(dir, session_key()).native().size() >= sizeof(sockaddr_un::sun_path)) {
        return std::nullopt;
    }
    return dir;
}

std::string session_key() {
    std::string raw;
    if (const char* id = non_empty_env("XDG_SESSION_ID")) {
        raw = std::string("session-") + id;
    } else if (const char* display = non_empty_env("DISPLAY")) {
        // ":1" and ":1.0" are the same display: the screen number is dropped.
        std::string_view name = display;
        const auto colon = name.rfind(':');
        const auto dot = name.rfind('.');
        if (colon != std::string_view::npos && dot != std::string_view::npos && dot > colon) {
            name = name.substr(0, dot);
        }
        raw = "display-" + std::string(name);
    } else if (const char* wayland = non_empty_env("WAYLAND_DISPLAY")) {
        raw = std::string("wayland-") + wayland;
    } else {
        raw = "default";
    }
    std::string key;
    for (const unsigned char c : raw) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (plain) {
            key.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            key += escaped;
        }
    }
    constexpr std::size_t kMaxKey = 48;
    if (key.size() > kMaxKey) key = key.substr(0, kMaxKey - 17) + "-" + name_hash(raw);
    return key;
}

GuardScope guard_scope_from_environment() { return {private_runtime_dir(), session_key()}; }

std::filesystem::path session_lock_file(const std::filesystem::path& runtime_dir,
                                        std::string_view session) {
    return runtime_dir / (std::string(kInstanceDirName) + "-" + std::string(session) + ".lock");
}

std::filesystem::path session_socket_file(const std::filesystem::path& runtime_dir,
                                          std::string_view session) {
    return runtime_dir / (std::string(kInstanceDirName) + "-" + std::string(session) + ".sock");
}

std::string instance_socket_name(std::string_view lock_path, std::uint32_t uid,
                                 std::string_view session) {
    std::string keyed(lock_path);
    if (!session.empty()) {
        keyed.push_back('\0');  // cannot occur in a path: no two inputs give the same text
        keyed.append(session);
    }
    // 20 + up to 10 + 1 + 16 characters: far below the 107 available.
    return std::string(kInstanceDirName) + ".lock." + std::to_string(uid) + "." +
           name_hash(keyed);
}

namespace {

struct LargeStackJob {
    const std::function<void()>* work;
    std::string failure;
    bool failed = false;
};

void* large_stack_main(void* arg) {
    auto* job = static_cast<LargeStackJob*>(arg);
    try {
        (*job->work)();
    } catch (const std::exception& e) {
        job->failed = true;
        job->failure = e.what();
    } catch (...) {
        job->failed = true;
        job->failure = "unknown error";
    }
    return nullptr;
}

}  // namespace

LargeStackOutcome run_on_large_stack(const std::function<void()>& work, std::string& failure) {
    constexpr std::size_t kStackBytes = 8u * 1024u * 1024u;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return LargeStackOutcome::no_thread;
    LargeStackJob job{&work, {}, false};
    pthread_t thread;
    const bool created = pthread_attr_setstacksize(&attr, kStackBytes) == 0 &&
                         pthread_create(&thread, &attr, large_stack_main, &job) == 0;
    pthread_attr_destroy(&attr);
    if (!created) return LargeStackOutcome::no_thread;
    pthread_join(thread, nullptr);
    if (job.failed) {
        failure = job.failure;
        return LargeStackOutcome::failed;
    }
    return LargeStackOutcome::finished;
}

}  // namespace kestrova::app
