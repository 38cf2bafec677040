// Start-up pieces of the entry routine: the per-user instance directory, the
// working directory, the instance lock path and its single-instance guard,
// the request that brings a running instance forward, and the thread with a
// large stack on which the shell's configuration is built.
//
// All of it runs on the main thread before the shell exists, except the
// activation service, which answers on the async runtime.
#pragma once

#include <sys/types.h>

#include <asio/any_io_executor.hpp>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kInstanceDirName = "com.corvane.tracker";
inline constexpr std::string_view kInstanceLockName = "instance.lock";

// The names a second launch asks for, in this order, and the ones this
// program answers to (its product name and its window title).
inline constexpr std::string_view kActivationNames[] = {"Kestrova", "Kestrova Tracker", "Corvane",
                                                        "Corvane Tracker"};
inline constexpr std::string_view kOwnNames[] = {"Kestrova", "Kestrova Tracker"};

// $APPDATA/com.corvane.tracker when APPDATA is set, else the temporary
// directory's. Creates the directory and its parents on every call; a failure
// is ignored and the path returned all the same.
std::filesystem::path instance_dir();

// Makes instance_dir() the working directory; if that fails, $HOME when set.
// Every error is ignored.
void enter_working_directory();

// instance_dir()/instance.lock as text; bytes that are not UTF-8 become
// U+FFFD. No file is created there: the text only keys the guard.
std::string instance_lock_path();

// Replaces each ill-formed UTF-8 sequence by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

// Name of the abstract Unix socket that is the guard for `lock_path` and user
// `uid` (without the leading NUL). Same inputs, same name; different users
// never share one. Short enough for any abstract socket address.
std::string instance_socket_name(std::string_view lock_path, uid_t uid);

// The single-instance guard: a listening abstract socket, released by the
// kernel with the process, so a crashed instance leaves nothing stale.
class InstanceLock {
  public:
    InstanceLock() = default;
    explicit InstanceLock(int fd) : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.release()) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

    bool held() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    int release();

  private:
    int fd_ = -1;
};

// A connection to the instance that holds the guard.
using RunningInstance = InstanceLock;

enum class GuardOutcome { acquired, already_running, failed };

struct GuardResult {
    GuardOutcome outcome = GuardOutcome::failed;
    InstanceLock lock;        // acquired: the guard, held for the life of the process
    RunningInstance running;  // already running: a connection to it (may be empty)
    std::string error;        // failed: the reason, as printed
};

// Takes the guard for `lock_path`. Failure texts: "wide string null error"
// for a path with a NUL character, "instance socket failed with error code N"
// when the system refuses, and two texts for a name held by something that
// is not this user's tracker (another user, or a socket that does not
// accept connections).
GuardResult create_instance_lock(std::string_view lock_path);

// Asks the running instance, by each of kActivationNames in order, to bring
// its window forward; waits for each answer (bounded by a timeout). Every
// failure is ignored and every name is tried.
void activate_running_instance(RunningInstance& running);

// Serves activation requests that arrive on `lock`'s socket on `runtime`,
// without holding a thread. `present` runs (on a runtime thread) for every
// request naming one of kOwnNames. Only peers of this user are answered.
void serve_activation_requests(InstanceLock& lock, const asio::any_io_executor& runtime,
                               std::function<void()> present);

// Runs `work` on a new thread with an 8 MiB stack and waits for it.
enum class LargeStackOutcome { finished, failed, no_thread };
LargeStackOutcome run_on_large_stack(const std::function<void()>& work, std::string& failure);

}  // namespace kestrova::app
