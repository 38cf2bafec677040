// Sleep watch: a work session never runs through a system sleep unnoticed,
// nor through a shutdown.
//
// With logind on the system bus (org.freedesktop.login1), the watch holds a
// delay inhibitor for sleep while a session is tracking. When logind
// announces a sleep (PrepareForSleep(true)) the page gets `system_sleep`
// {"sleeping": true}, ends its session and answers with the command
// sleep_ready; the inhibitor is then released, or after 3 s if no answer
// comes, and the system sleeps. On waking (PrepareForSleep(false)) the page
// gets {"sleeping": false, "slept_seconds": N}. See watch_core.h for the
// rules.
//
// The same inhibitor delays a shutdown ("sleep:shutdown"): when logind
// announces one (PrepareForShutdown(true)) while a session runs, the watch
// calls WatchOptions::on_shutdown, and the program ends its session and then
// itself; the inhibitor goes with the process.
//
// Without logind (no system bus, a container, the name missing) the watch
// is off, says why in one line "[sleep] sleep watch off: " + reason on
// standard error, and instead compares CLOCK_BOOTTIME with CLOCK_MONOTONIC
// once a second while a session runs: a gap of 60 s or more is a sleep that
// began after the previous check, reported with the same wake event once
// the system is awake again.
//
// The watch talks to the system bus on a private connection, on a thread
// and main context of its own, and accepts PrepareForSleep only from the
// current owner of org.freedesktop.login1.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "sleep/sleep_gap.h"

namespace kestrova::sleep {

inline constexpr std::string_view kSystemSleepEvent = "system_sleep";

// Delivers one `system_sleep` payload to the page. Called on the watch's
// thread.
using EventSink = std::function<void(const nlohmann::json& payload)>;
// Asked to end the program before a shutdown. Called on the watch's thread.
using ShutdownSink = std::function<void()>;
// Receives each diagnostic line, without its newline. Called on the watch's
// thread.
using LogSink = std::function<void(std::string_view line)>;

// CLOCK_BOOTTIME and CLOCK_MONOTONIC of the running system.
class SystemClockPair final : public ClockPair {
  public:
    ClockReading now() const override;
};

struct WatchOptions {
    LogSink log;  // empty: standard error
    std::shared_ptr<const ClockPair> clocks = std::make_shared<SystemClockPair>();
    ShutdownSink on_shutdown;  // empty: a shutdown only keeps the inhibitor until the process ends
};

class SleepWatch {
  public:
    // Starts the watch's thread, which connects to the system bus (the
    // address in DBUS_SYSTEM_BUS_ADDRESS, else the standard one) and looks
    // for logind. `is_tracking` is the session flag.
    SleepWatch(std::shared_ptr<const std::atomic<bool>> is_tracking, EventSink emit,
               WatchOptions options = {});
    SleepWatch(const SleepWatch&) = delete;
    SleepWatch& operator=(const SleepWatch&) = delete;
    // Ends the thread, closing the connection and releasing any inhibitor;
    // blocks until done.
    ~SleepWatch();

    // The session flag has changed (a start or a stop). Thread-safe, never
    // blocks; the watch acts on its own thread.
    void tracking_changed();
    // The page's answer to {"sleeping": true}. Thread-safe, never blocks.
    void sleep_ready();

    // Waits until the watch knows whether logind is there; true when it is.
    bool wait_until_ready() const;

    // Shared by the object and its thread; defined by the platform file.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The process's one watch, for the commands: the first session_started
// creates it for `is_tracking`, `emit` and `on_shutdown`; later calls only
// report the change. Thread-safe. The watch lives until the process ends.
void session_started(const std::shared_ptr<const std::atomic<bool>>& is_tracking,
                     const EventSink& emit, const ShutdownSink& on_shutdown = {});
// A session has stopped (no effect before the first start).
void session_stopped();
// The page's sleep_ready (no effect before the first start).
void sleep_ready();

}  // namespace kestrova::sleep
