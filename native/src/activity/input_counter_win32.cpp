// Activity volume on Windows: Raw Input for keyboards and mice
// (RIDEV_INPUTSINK, so input to every program counts, not only to ours), on
// a message-only window of the counter's own thread. Only the kind of each
// event is looked at: no key code, button or position leaves this file.
//
// Raw Input does not mark auto-repeat: a key press whose key is already down
// is a repeat. Registration is removed as soon as an event arrives while no
// session runs, and made again at the next session start.
#include <cstdio>
#include <mutex>
#include <condition_variable>
#include <set>
#include <thread>
#include <vector>

#include "activity/activity.h"
#include "activity/input_tally.h"
#include "common/win32.h"
#include "tracker/tracker.h"

namespace kestrova::activity {

namespace {

constexpr wchar_t kWindowClass[] = L"com.corvane.tracker.input";
constexpr UINT kSessionStarted = WM_APP + 1;
constexpr USHORT kGenericDesktopPage = 0x01;
constexpr USHORT kMouseUsage = 0x02;
constexpr USHORT kKeyboardUsage = 0x06;

}  // namespace

struct InputCounter::State {
    std::shared_ptr<const std::atomic<bool>> is_tracking;
    std::thread thread;

    std::mutex mutex;
    std::condition_variable ready_changed;
    bool ready = false;
    std::string reason;
    HWND window = nullptr;  // set before ready

    void finish_setup(std::string why) {
        if (!why.empty()) std::fprintf(stderr, "[activity] input not counted: %s\n", why.c_str());
        std::lock_guard lock(mutex);
        reason = std::move(why);
        ready = true;
        ready_changed.notify_all();
    }
};

namespace {

struct Counter {
    explicit Counter(const std::atomic<bool>& flag)
        : is_tracking(flag),
          tally(flag, tracker::mouse_events_total, tracker::keyboard_events_total) {}

    const std::atomic<bool>& is_tracking;
    InputTally tally;
    bool registered = false;
    // Keys that are down (scan code with its E0/E1 prefix flags), to tell a
    // repeat from a press.
    std::set<unsigned> keys_down;
    std::vector<unsigned char> buffer;
};

// Registers (or removes) the window for raw keyboard and mouse input.
bool register_input(HWND window, bool on) {
    RAWINPUTDEVICE devices[2] = {
        {kGenericDesktopPage, kKeyboardUsage, static_cast<DWORD>(on ? RIDEV_INPUTSINK : RIDEV_REMOVE),
         on ? window : nullptr},
        {kGenericDesktopPage, kMouseUsage, static_cast<DWORD>(on ? RIDEV_INPUTSINK : RIDEV_REMOVE),
         on ? window : nullptr},
    };
    if (!::RegisterRawInputDevices(devices, 2, sizeof devices[0])) {
        std::fprintf(stderr, "[activity] %s\n", win32::last_error("RegisterRawInputDevices").c_str());
        return false;
    }
    return true;
}

void count_raw(Counter& counter, const RAWINPUT& input, EventTime time) {
    if (input.header.dwType == RIM_TYPEKEYBOARD) {
        const RAWKEYBOARD& key = input.data.keyboard;
        const unsigned id = key.MakeCode | ((key.Flags & (RI_KEY_E0 | RI_KEY_E1)) << 16);
        if ((key.Flags & RI_KEY_BREAK) != 0) {
            counter.keys_down.erase(id);
            return;
        }
        const bool repeat = !counter.keys_down.insert(id).second;
        counter.tally.count(repeat ? InputKind::key_repeat : InputKind::key_press, time);
        return;
    }
    if (input.header.dwType != RIM_TYPEMOUSE) return;
    const RAWMOUSE& mouse = input.data.mouse;
    const USHORT buttons = mouse.usButtonFlags;
    constexpr USHORT kDowns = RI_MOUSE_LEFT_BUTTON_DOWN | RI_MOUSE_RIGHT_BUTTON_DOWN |
                              RI_MOUSE_MIDDLE_BUTTON_DOWN | RI_MOUSE_BUTTON_4_DOWN |
                              RI_MOUSE_BUTTON_5_DOWN;
    for (USHORT bit = 1; bit != 0 && bit <= kDowns; bit = static_cast<USHORT>(bit << 1)) {
        if ((buttons & kDowns & bit) != 0) counter.tally.count(InputKind::button_press, time);
    }
    if ((buttons & (RI_MOUSE_WHEEL | RI_MOUSE_HWHEEL)) != 0) {
        // One per wheel step (WHEEL_DELTA); a finer wheel's part step counts once.
        const int delta = static_cast<SHORT>(mouse.usButtonData);
        const int steps = std::max(1, std::abs(delta) / WHEEL_DELTA);
        for (int i = 0; i < steps; ++i) counter.tally.count(InputKind::button_press, time);
    }
    const bool moved = (mouse.usFlags & MOUSE_MOVE_ABSOLUTE) != 0 || mouse.lLastX != 0 || mouse.lLastY != 0;
    if (moved) counter.tally.count(InputKind::pointer_motion, time);
}

LRESULT CALLBACK counter_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* counter = reinterpret_cast<Counter*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (counter == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    try {
        if (message == WM_INPUT) {
            if (!counter->is_tracking.load()) {
                // The session has ended: stop receiving global input until
                // the next start.
                if (counter->registered) register_input(window, false);
                counter->registered = false;
                counter->keys_down.clear();
            } else {
                UINT size = 0;
                ::GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, nullptr, &size,
                                  sizeof(RAWINPUTHEADER));
                counter->buffer.resize(std::max<UINT>(size, sizeof(RAWINPUT)));
                if (::GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT,
                                      counter->buffer.data(), &size,
                                      sizeof(RAWINPUTHEADER)) != static_cast<UINT>(-1)) {
                    count_raw(*counter, *reinterpret_cast<const RAWINPUT*>(counter->buffer.data()),
                              static_cast<EventTime>(::GetMessageTime()));
                }
            }
            // WM_INPUT must reach DefWindowProc so the system frees the input.
        } else if (message == kSessionStarted) {
            if (!counter->registered && counter->is_tracking.load())
                counter->registered = register_input(window, true);
            return 0;
        }
    } catch (...) {
        // Nothing may leave a window procedure; the event is not counted.
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

void run_counter(InputCounter::State& state) {
    Counter counter(*state.is_tracking);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = counter_procedure;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        state.finish_setup(win32::last_error("RegisterClassExW"));
        return;
    }
    HWND window = ::CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                    cls.hInstance, nullptr);
    if (window == nullptr) {
        state.finish_setup(win32::last_error("CreateWindowExW"));
        return;
    }
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&counter));
    counter.registered = register_input(window, true);
    if (!counter.registered) {
        ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
        ::DestroyWindow(window);
        state.finish_setup("raw input cannot be registered");
        return;
    }
    {
        std::lock_guard lock(state.mutex);
        state.window = window;
    }
    state.finish_setup("");
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::DispatchMessageW(&message);
    }
    if (counter.registered) register_input(window, false);
    // No callback may reach the counter once it is going.
    ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    ::DestroyWindow(window);
}

}  // namespace

InputCounter::InputCounter(std::shared_ptr<const std::atomic<bool>> is_tracking)
    : state_(std::make_shared<State>()) {
    state_->is_tracking = std::move(is_tracking);
    state_->thread = std::thread([state = state_] { run_counter(*state); });
}

InputCounter::~InputCounter() {
    wait_until_ready();
    if (state_->window != nullptr) ::PostMessageW(state_->window, WM_QUIT, 0, 0);
    if (state_->thread.joinable()) state_->thread.join();
}

void InputCounter::session_started() {
    HWND window = nullptr;
    {
        std::lock_guard lock(state_->mutex);
        window = state_->window;
    }
    if (window != nullptr) ::PostMessageW(window, kSessionStarted, 0, 0);
}

std::string InputCounter::wait_until_ready() const {
    std::unique_lock lock(state_->mutex);
    state_->ready_changed.wait(lock, [this] { return state_->ready; });
    return state_->reason;
}

}  // namespace kestrova::activity
