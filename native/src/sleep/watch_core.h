// The rules of the sleep watch, apart from D-Bus and threads: when the delay
// inhibitor is held, which events go to the page, and when a sleep found by
// the clocks is reported. The platform file feeds it what happens (session
// start and stop, logind's PrepareForSleep and PrepareForShutdown, the
// page's sleep_ready, the ready deadline, the once-a-second gap check) and
// carries out what it asks through WatchPort.
//
// One delay inhibitor covers both sleep and shutdown. A shutdown announced
// while a session runs asks the program to end (WatchPort::shutdown_coming);
// the inhibitor then stays until the process ends (or logind calls the
// shutdown off), so the session's stop can still reach the service.
//
// Threads: not thread-safe; the platform calls it from its one thread only.
//
// Events (payloads of `system_sleep`), only for a sleep that began while a
// session was tracking:
//   {"sleeping": true}                       the system is about to sleep;
//                                            the inhibitor is released on
//                                            sleep_ready or after 3 s
//   {"sleeping": false, "slept_seconds": N}  the system woke (logind), or
//                                            a sleep was found afterwards
//                                            by the clocks (no logind)
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "sleep/sleep_gap.h"

namespace kestrova::sleep {

// How long the page has to end its session before the inhibitor goes; within
// logind's default InhibitDelayMaxSec of 5 s.
inline constexpr std::chrono::seconds kReadyDeadline{3};

// What the rules ask of the platform.
class WatchPort {
  public:
    virtual ~WatchPort() = default;
    // Takes logind's delay inhibitor for sleep; false when it was refused
    // (the platform logs why).
    virtual bool take_inhibitor() = 0;
    // Closes the inhibitor's descriptor, letting the sleep go ahead.
    virtual void release_inhibitor() = 0;
    // Sends one `system_sleep` event to the page.
    virtual void emit(const nlohmann::json& payload) = 0;
    // After kReadyDeadline, call WatchCore::ready_deadline_passed (once);
    // cancel_ready_deadline withdraws a pending call.
    virtual void arm_ready_deadline() = 0;
    virtual void cancel_ready_deadline() = 0;
    // While on, call WatchCore::gap_check once a second.
    virtual void set_gap_checks(bool on) = 0;
    // The system is about to shut down while a session runs: the program
    // ends its session and then itself.
    virtual void shutdown_coming() = 0;
};

// Whether a PrepareForSleep signal comes from logind: its sender is the
// unique name that owns org.freedesktop.login1 now (`logind_owner`, empty
// while nobody does). Any other peer can send the signal straight to us.
bool is_from_logind(const char* sender, std::string_view logind_owner);

class WatchCore {
  public:
    // `is_tracking` is the session flag; `clocks` stamp sleeps. Starts with
    // logind unknown (treated as absent) and no session.
    WatchCore(WatchPort& port, std::shared_ptr<const std::atomic<bool>> is_tracking,
              const ClockPair& clocks);

    // logind appeared on (true) or left (false) the system bus, or the
    // connection to the bus closed (false). Leaving during an announced
    // sleep reports its wake, with the time asleep from the clocks.
    void logind_available(bool available);
    // The session flag may have changed: holds the inhibitor while a session
    // runs (and logind is there), releases it when none does, except while
    // a sleep is being prepared, when only sleep_ready or the deadline
    // release it.
    void tracking_changed();
    // logind's PrepareForSleep(start).
    void prepare_for_sleep(bool start);
    // logind's PrepareForShutdown(start); false: the shutdown was called off.
    void prepare_for_shutdown(bool start);
    // The page has ended its session for the coming sleep.
    void sleep_ready();
    void ready_deadline_passed();
    // Fallback without logind: compares the clocks (see SleepGapDetector).
    void gap_check();

  private:
    // shutting_down: a shutdown was announced during a session; the
    // inhibitor is kept whatever the session does.
    enum class Phase { awake, preparing, asleep, shutting_down };

    bool tracking() const { return is_tracking_->load(); }
    void let_sleep();
    void update_gap_checks();

    WatchPort& port_;
    std::shared_ptr<const std::atomic<bool>> is_tracking_;
    const ClockPair& clocks_;
    bool logind_ = false;
    bool inhibitor_held_ = false;
    bool gap_checks_on_ = false;
    Phase phase_ = Phase::awake;
    // The coming or current sleep began during a session and was announced.
    bool announced_ = false;
    ClockReading sleep_began_;
    SleepGapDetector gaps_;
};

}  // namespace kestrova::sleep
