// X11 event source of the input counter: XInput2 raw events selected on the
// root window of a connection of its own, read on a thread of its own.
//
// Raw events are delivered to the root window whatever window has the focus
// and whatever grab is active (XInput 2.1 and later), which is what makes
// them usable for counting global input. Selected for the master devices
// only, so that an event of a physical device arrives once, not once per
// slave and once more for its master. Of each event only its type, its
// auto-repeat flag, which axes it moved and its time are looked at; the key
// code, the button number and the axis values are never read.
#include <X11/Xlib.h>
#include <X11/extensions/XI2.h>
#include <X11/extensions/XInput2.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "activity/activity.h"
#include "activity/input_tally.h"
#include "activity/session_check.h"
#include "tracker/tracker.h"

namespace kestrova::activity {

struct InputCounter::State {
    std::shared_ptr<const std::atomic<bool>> is_tracking;
    // Wakes the thread: a session start, or the end of the counter.
    int wake_fd = -1;
    std::atomic<bool> stopping{false};

    mutable std::mutex mutex;
    mutable std::condition_variable ready_changed;
    bool ready = false;
    std::string reason;

    std::thread thread;

    void finish_setup(std::string why) {
        if (!why.empty()) std::fprintf(stderr, "[activity] input not counted: %s\n", why.c_str());
        tracker::input_not_counted.store(!why.empty());
        std::lock_guard lock(mutex);
        reason = std::move(why);
        ready = true;
        ready_changed.notify_all();
    }

    void wake() const {
        const std::uint64_t one = 1;
        // An eventfd write only fails when the counter would overflow, and
        // then the thread has a wake-up pending anyway.
        [[maybe_unused]] const ssize_t n = ::write(wake_fd, &one, sizeof one);
    }
};

namespace {

struct RawEvent {
    InputKind kind;
    EventTime time;
};

bool moves_pointer(const XIValuatorState& valuators) {
    // Axes 0 and 1 are the pointer's x and y; scrolling moves others.
    return (valuators.mask_len > 0 &&
            (XIMaskIsSet(valuators.mask, 0) || XIMaskIsSet(valuators.mask, 1)));
}

std::optional<RawEvent> classify(Display* display, int xi_opcode, XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != xi_opcode) return std::nullopt;
    if (!XGetEventData(display, &cookie)) return std::nullopt;
    const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
    std::optional<RawEvent> out;
    switch (cookie.evtype) {
        case XI_RawKeyPress:
            out =
                RawEvent{(raw->flags & XIKeyRepeat) ? InputKind::key_repeat : InputKind::key_press,
                         static_cast<EventTime>(raw->time)};
            break;
        case XI_RawButtonPress:
            out = RawEvent{InputKind::button_press, static_cast<EventTime>(raw->time)};
            break;
        case XI_RawMotion:
            out = RawEvent{
                moves_pointer(raw->valuators) ? InputKind::pointer_motion : InputKind::other_motion,
                static_cast<EventTime>(raw->time)};
            break;
        default:
            break;
    }
    XFreeEventData(display, &cookie);
    return out;
}

// Selects (or, with `on` false, deselects) the three raw event types on the
// root window for all master devices.
void select_raw_input(Display* display, bool on) {
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    if (on) {
        XISetMask(mask, XI_RawKeyPress);
        XISetMask(mask, XI_RawButtonPress);
        XISetMask(mask, XI_RawMotion);
    }
    XIEventMask selection;
    selection.deviceid = XIAllMasterDevices;
    selection.mask_len = sizeof mask;
    selection.mask = mask;
    XISelectEvents(display, DefaultRootWindow(display), &selection, 1);
    XFlush(display);
}

// Opens the connection and checks what the server offers. Returns the
// display, or null with `why` set.
Display* open_counting_display(int& xi_opcode, std::string& why) {
    if (auto reason = environment_reason(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"),
                                         std::getenv("XDG_SESSION_TYPE"))) {
        why = *reason;
        return nullptr;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        why = std::string("cannot open the X display ") + std::getenv("DISPLAY");
        return nullptr;
    }
    int event_base = 0;
    int error_base = 0;
    int opcode = 0;
    if (XQueryExtension(display, "XWAYLAND", &opcode, &event_base, &error_base)) {
        why = "Wayland session (the X server is Xwayland; global input cannot be observed)";
    } else if (!XQueryExtension(display, "XInputExtension", &xi_opcode, &event_base, &error_base)) {
        why = "the X server has no XInput extension";
    } else {
        int major = 2;
        int minor = 2;
        // Raw events reach the root window regardless of grabs from 2.1 on.
        if (XIQueryVersion(display, &major, &minor) != Success || major < 2 ||
            (major == 2 && minor < 1)) {
            why = "the X server offers XInput " + std::to_string(major) + "." +
                  std::to_string(minor) + ", raw input events need 2.1";
        }
    }
    if (!why.empty()) {
        XCloseDisplay(display);
        return nullptr;
    }
    return display;
}

void run_counter(InputCounter::State& state) {
    // Named so that it can be told apart in top and in /proc.
    pthread_setname_np(pthread_self(), "kestrova-input");
    int xi_opcode = 0;
    std::string why;
    Display* display = open_counting_display(xi_opcode, why);
    if (display == nullptr) {
        state.finish_setup(why);
        return;
    }
    select_raw_input(display, true);
    bool selected = true;
    state.finish_setup("");

    const std::atomic<bool>& is_tracking = *state.is_tracking;
    InputTally tally(is_tracking, tracker::mouse_events_total, tracker::keyboard_events_total);
    const int x_fd = ConnectionNumber(display);
    // A broken connection means the X server has gone, the window's with it:
    // the process-wide I/O error handler (the toolkit's, in the program) then
    // ends the process, so there is no reconnecting here.
    while (!state.stopping.load()) {
        // Xlib may hold events it has already read from the socket, so the
        // queue is emptied before waiting on the socket again.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            const std::optional<RawEvent> raw = classify(display, xi_opcode, event);
            if (!raw) continue;
            if (!is_tracking.load()) {
                // The session has ended: stop receiving global input until
                // the next start.
                if (selected) select_raw_input(display, false);
                selected = false;
                continue;
            }
            tally.count(raw->kind, raw->time);
        }
        pollfd fds[2] = {{x_fd, POLLIN, 0}, {state.wake_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t wakes = 0;
            [[maybe_unused]] const ssize_t n = ::read(state.wake_fd, &wakes, sizeof wakes);
            if (!selected && is_tracking.load() && !state.stopping.load()) {
                select_raw_input(display, true);
                selected = true;
            }
        }
    }
    XCloseDisplay(display);
}

}  // namespace

InputCounter::InputCounter(std::shared_ptr<const std::atomic<bool>> is_tracking)
    : state_(std::make_shared<State>()) {
    state_->is_tracking = std::move(is_tracking);
    state_->wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state_->wake_fd < 0) {
        state_->finish_setup("cannot create the wake-up descriptor");
        return;
    }
    state_->thread = std::thread([state = state_] { run_counter(*state); });
}

InputCounter::~InputCounter() {
    state_->stopping.store(true);
    if (state_->wake_fd >= 0) state_->wake();
    if (state_->thread.joinable()) state_->thread.join();
    if (state_->wake_fd >= 0) ::close(state_->wake_fd);
}

void InputCounter::session_started() {
    if (state_->wake_fd >= 0) state_->wake();
}

std::string InputCounter::wait_until_ready() const {
    std::unique_lock lock(state_->mutex);
    state_->ready_changed.wait(lock, [this] { return state_->ready; });
    return state_->reason;
}

}  // namespace kestrova::activity
