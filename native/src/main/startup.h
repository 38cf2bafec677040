// Start-up pieces of the entry routine: the per-user instance directory, the
// working directory, the single-instance guard of the login session,
// the request that brings a running instance forward, and the thread with a
// large stack on which the shell's configuration is built.
//
// All of it runs on the main thread before the shell exists, except the
// activation service, which answers on the async runtime.
#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_id.h"

namespace kestrova::app {

// The instance directory is named after the application id (common/app_id.h).
inline constexpr AppIdText kInstanceDirName = kAppId;
inline constexpr std::string_view kInstanceLockName = "instance.lock";

// The names a second launch asks for, in this order, and the ones this
// program answers to (its product name and its window title).
inline constexpr std::string_view kActivationNames[] = {"Kestrova", "Kestrova Tracker", "Corvane",
                                                        "Corvane Tracker"};
inline constexpr std::string_view kOwnNames[] = {"Kestrova", "Kestrova Tracker"};

// $APPDATA/<app id> when APPDATA is set, else $XDG_STATE_HOME/<app id>
// ($HOME/.local/state when XDG_STATE_HOME is unset or relative): per user,
// never a directory shared with other users. Creates the directory (mode
// 0700) and its parents on every call; a failure is ignored and the path
// returned all the same.
// On Windows: %APPDATA%\<app id>, else the user's temporary directory
// (GetTempPathW), which is per user there too.
std::filesystem::path instance_dir();

// True when `dir` is a directory of this user's own: a real directory (not a
// symbolic link) owned by the effective user. Another user's directory, or a
// link planted where ours should be, is never entered.
bool is_own_directory(const std::filesystem::path& dir);

// Makes instance_dir() the working directory when it is the user's own
// directory; otherwise, or if that fails, $HOME when set. Every error is
// ignored.
void enter_working_directory();

// instance_dir()/instance.lock as text; bytes that are not UTF-8 become
// U+FFFD. No file is created there: the text only keys the fallback guard
// (Linux) or names the mutex (Windows).
std::string instance_lock_path();

// A path as UTF-8 text: POSIX bytes that are not UTF-8, and UTF-16 units
// outside a valid surrogate pair (Windows), become U+FFFD.
std::string path_text(const std::filesystem::path& path);

// 16 lower-case hexadecimal digits of the 64-bit FNV-1a hash of `bytes`:
// the same on every build and machine, for names derived from paths.
std::string name_hash(std::string_view bytes);

// The Windows mutex name for `lock_path`: in the login session's own
// namespace ("Local\"), with the path hashed, since an object name may not
// contain a backslash and is limited in length. One name per lock path.
std::string instance_mutex_name(std::string_view lock_path);

// Replaces each ill-formed UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Where the single-instance guard lives and which login session it is for.
struct GuardScope {
    // The user's private runtime directory, when it can be trusted (see
    // private_runtime_dir). Without one the guard falls back to an abstract
    // socket named from the lock path, the user and the session.
    std::optional<std::filesystem::path> runtime_dir;
    // The login session, as a file-name-safe text (see session_key).
    std::string session;
};

// $XDG_RUNTIME_DIR when it is an absolute path to a real directory owned by
// this user that no one else may enter (no group or other permission bits),
// and short enough to hold the guard's socket; else nothing.
std::optional<std::filesystem::path> private_runtime_dir();

// The login session this process belongs to: "session-" + XDG_SESSION_ID,
// else "display-" + the X display (DISPLAY without a screen number), else
// "wayland-" + WAYLAND_DISPLAY, else "default". Bytes other than ASCII
// letters, digits, ".", "_" and "-" are written as %XX; a long key is cut
// and ends in a hash of the whole, so it always makes a short file name.
std::string session_key();

// Both of the above, from the environment.
GuardScope guard_scope_from_environment();

// The guard's files in the runtime directory: the lock file that is the
// mutex (held with flock for the life of the process) and the socket beside
// it that carries activation requests.
std::filesystem::path session_lock_file(const std::filesystem::path& runtime_dir,
                                        std::string_view session);
std::filesystem::path session_socket_file(const std::filesystem::path& runtime_dir,
                                          std::string_view session);

// Name of the abstract Unix socket that is the fallback guard for
// `lock_path`, user `uid` and `session` (without the leading NUL). Same
// inputs, same name; different users never share one. Short enough for any
// abstract socket address.
std::string instance_socket_name(std::string_view lock_path, std::uint32_t uid,
                                 std::string_view session = {});

// An owned file descriptor, closed with its owner.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    ~UniqueFd();

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

// Closes `fd`: close() on Linux, the C runtime's _close() on Windows.
void close_descriptor(int fd);

// The single-instance guard of this process. Linux: the locked file
// (runtime directory scheme) and the listening socket that answers
// activation requests. Windows: the named mutex (an owner of its handle) and
// the mutex's name, which also names the window that answers activation
// requests. The system releases all of it when the process ends, however it
// ends, so a crashed instance leaves nothing that blocks the next start.
class InstanceLock {
  public:
    InstanceLock() = default;
    InstanceLock(UniqueFd lock_file, UniqueFd listener)
        : lock_file_(std::move(lock_file)), listener_(std::move(listener)) {}
    InstanceLock(std::shared_ptr<void> system_object, std::string name)
        : system_object_(std::move(system_object)), name_(std::move(name)) {}

    bool held() const { return lock_file_.held() || listener_.held() || system_object_ != nullptr; }
    // The listening socket, or -1 when activation cannot be served.
    int listener_fd() const { return listener_.fd(); }
    // The system object's name (Windows), else empty.
    const std::string& name() const { return name_; }

  private:
    UniqueFd lock_file_;
    UniqueFd listener_;
    std::shared_ptr<void> system_object_;
    std::string name_;
};

// The way to the instance that holds the guard: a connection to it (Linux),
// or the name its activation window is found by (Windows).
struct RunningInstance {
    RunningInstance() = default;
    RunningInstance(UniqueFd c) : connection(std::move(c)) {}  // NOLINT: a connection is one
    UniqueFd connection;
    std::string window_name;

    bool held() const { return connection.held() || !window_name.empty(); }
    int fd() const { return connection.fd(); }
};

enum class GuardOutcome { acquired, already_running, failed };

struct GuardResult {
    GuardOutcome outcome = GuardOutcome::failed;
    InstanceLock lock;        // acquired: the guard, held for the life of the process
    RunningInstance running;  // already running: a connection to it
    std::string error;        // failed: the reason, as printed
};

// How long a second launch waits for the holder of the guard to take its
// connection before it gives up and starts unguarded.
inline constexpr std::chrono::milliseconds kGuardCheckTimeout{2000};

// Takes the single-instance guard.
//
// With a runtime directory: flock on session_lock_file() is the mutex. When
// another process holds it, the socket beside it is connected to; an instance
// of this user that answers there is "already running".
// Without one: an abstract socket named by instance_socket_name() is bound
// and listened on; a name already bound is connected to, and only a holder
// running as this user that answers counts as "already running".
//
// Neither ever blocks beyond `check_timeout`: a holder that does not take the
// connection and answer in time (hung, stopped, or a squatter with a full
// backlog) gives the failure "the running instance did not answer within
// 2 s", and the caller starts without a guard. The holder answers once
// serve_activation_requests() runs for its lock. Other failure texts: "wide string null error" for
// a lock path with a NUL character, "instance lock failed with error code N"
// when the system refuses, and two texts for a name held by something that
// is not this user's tracker (another user, or a socket that does not accept
// connections).
//
// Windows: CreateMutexW, unowned, default security, named
// instance_mutex_name(lock_path) in the session's namespace; `scope` and
// `check_timeout` are not used. Acquired when the mutex is new; already
// running when it existed (last error 183, ERROR_ALREADY_EXISTS; the new
// handle is closed at once); failed with "wide string null error" or
// "CreateMutex failed with error code N".
GuardResult create_instance_lock(std::string_view lock_path, const GuardScope& scope = {},
                                 std::chrono::milliseconds check_timeout = kGuardCheckTimeout);

// What a second launch asks of the running instance: to bring its window
// forward, asked by one of kActivationNames. Carried as one text line
// "activate <name>\n", or "activate <name>\t<token>\n" when the launch was
// given an activation token, answered "ok\n" or "unknown\n". The token is
// the one a Wayland launcher hands a program it starts (XDG_ACTIVATION_TOKEN)
// so that the compositor lets it take the focus; the running instance passes
// it on when it presents its window.
struct ActivationRequest {
    std::string name;
    std::string activation_token;  // empty: none
};

// A token as compositors issue them: 1 to 255 printable ASCII characters
// without spaces. Anything else is not passed on.
bool is_valid_activation_token(std::string_view token);

// The request as its line (without the line break), and the line read back;
// nothing for a line that is no request.
std::string encode_activation_request(const ActivationRequest& request);
std::optional<ActivationRequest> parse_activation_request(std::string_view line);

// Asks the running instance, by each of kActivationNames in order, to bring
// its window forward, with `activation_token` when it is a valid one; waits
// for each answer (bounded by a timeout). Every failure is ignored and every
// name is tried. Windows: the request goes as WM_COPYDATA to the running
// instance's activation window, after AllowSetForegroundWindow for its
// process, so that Windows lets it take the focus.
void activate_running_instance(RunningInstance& running, std::string_view activation_token = {});

// Serves activation requests that arrive on `lock`'s socket on `runtime`,
// without holding a thread. `present` runs (on a runtime thread) for every
// request naming one of kOwnNames. Only peers of this user are answered.
// Bounded, since any process of the user can connect: 2 s for each line, a
// few lines per connection, at most 16 connections (the oldest is dropped
// for a new one), and a pause instead of a busy retry when descriptors run
// out, so a flood of idle connections never keeps a second launch out.
// Windows: a message-only window named after the lock, on a thread of its
// own, answers the requests; `present` runs on that thread.
void serve_activation_requests(InstanceLock& lock, const asio::any_io_executor& runtime,
                               std::function<void(const ActivationRequest&)> present);

// Runs `work` on a new thread with an 8 MiB stack and waits for it.
enum class LargeStackOutcome { finished, failed, no_thread };
LargeStackOutcome run_on_large_stack(const std::function<void()>& work, std::string& failure);

}  // namespace kestrova::app
