// Activity volume of a work session: how many keyboard and mouse events the
// user made, counted into tracker::keyboard_events_total and
// tracker::mouse_events_total while the session flag is up. Only counts
// leave this module: no key code, key symbol, button number, position or
// text is kept, logged or written anywhere.
//
// What counts one: a key press (auto-repeat does not), a button press (each
// wheel step arrives as one), pointer motion at most once per 100 ms of the
// window system's event time, so that a moving mouse does not dominate.
//
// The counter reads global input on its own connection to the window system
// and its own thread. Where global input cannot be observed (no display, a
// Wayland session, a server without the needed input extension) it does not
// count, the totals stay 0, tracker::input_not_counted is set (the window
// then says "not measured"), and one line "[activity] input not counted: "
// followed by the reason goes to standard error.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace kestrova::activity {

class InputCounter {
  public:
    // Starts the counter's thread, which connects to the display named by
    // the environment (DISPLAY) and reads input events from then on. Events
    // are counted only while *is_tracking is true; once an event arrives
    // while it is false the counter stops reading input until
    // session_started() is called.
    explicit InputCounter(std::shared_ptr<const std::atomic<bool>> is_tracking);
    InputCounter(const InputCounter&) = delete;
    InputCounter& operator=(const InputCounter&) = delete;
    // Ends the thread and closes its connection; blocks until both are done.
    ~InputCounter();

    // Tells the counter that a session has (re)started: it reads input again
    // if it had stopped. Thread-safe, never blocks.
    void session_started();

    // Waits until the counter has found out whether it can count: empty when
    // it counts, else the reason it does not (the text of its log line).
    std::string wait_until_ready() const;

    // Shared by the object and its thread; defined by the platform file.
    struct State;

  private:
    std::shared_ptr<State> state_;
};

// The process's one counter, for the start_timer command: the first call
// creates it for `is_tracking`, every call reports a session start to it.
// Thread-safe. The counter lives until the process ends.
void session_started(const std::shared_ptr<const std::atomic<bool>>& is_tracking);

}  // namespace kestrova::activity
