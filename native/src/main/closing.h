// Ending the program while a work session runs. The window's close button,
// the session manager's SIGTERM or SIGHUP (SIGINT from a terminal alike) and
// logind's PrepareForShutdown all ask for the end through request(). With no
// session running the program ends at once. With one running, the page gets
// `app_closing` (payload null): it stops the session as the Stop button
// does, waits for the stop to reach the service, and answers with the
// command close_ready; the program then ends, or after kCloseDeadline if no
// answer comes. A stop that was not delivered by then stays stored in the
// page and is sent at the next start.
//
// Threads: not thread-safe; every call comes on the main thread (the shell
// delivers close requests and inline commands there; the deadline and
// logind's request are posted to it).
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string_view>

namespace kestrova::app {

inline constexpr std::string_view kAppClosingEvent = "app_closing";

// How long the page has to end its session before the program ends; like
// the sleep watch's deadline, within logind's default InhibitDelayMaxSec of
// 5 s, so a shutdown is never held up by us for longer than logind allows.
inline constexpr std::chrono::seconds kCloseDeadline{3};

// What the gate asks of the program.
class ClosingPort {
  public:
    virtual ~ClosingPort() = default;
    // Sends `app_closing` to the page.
    virtual void emit_closing() = 0;
    // After kCloseDeadline, call ClosingGate::deadline_passed (on the main
    // thread).
    virtual void arm_deadline() = 0;
    // Ends the event loop: the window goes and the process ends.
    virtual void end() = 0;
};

class ClosingGate {
  public:
    // `is_tracking` is the session flag of the one AppContext.
    ClosingGate(ClosingPort& port, std::shared_ptr<const std::atomic<bool>> is_tracking);

    // Something asks the program to end. A request while the page is
    // already ending its session changes nothing (the deadline still holds).
    void request();
    // The page's close_ready. Ignored unless a close is under way, so a page
    // cannot end the program by itself.
    void page_ready();
    void deadline_passed();

    // True once a close waits for the page.
    bool waiting() const { return waiting_; }

  private:
    void end();

    ClosingPort& port_;
    std::shared_ptr<const std::atomic<bool>> is_tracking_;
    bool waiting_ = false;
    bool ended_ = false;
};

}  // namespace kestrova::app
