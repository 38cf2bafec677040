// Sleep watch on Windows: WM_POWERBROADCAST on a hidden top-level window of
// the watch's own thread (RegisterSuspendResumeNotification as well where the
// system has it), fed to the same rules as logind's PrepareForSleep:
// PBT_APMSUSPEND is the coming sleep, PBT_APMRESUMEAUTOMATIC and
// PBT_APMRESUMESUSPEND the wake.
//
// Windows lets no program delay a suspend (it allows about 2 s after
// PBT_APMSUSPEND), so there is no inhibitor to hold: the page's stop races
// the sleep, and a stop that does not get out is delivered after the wake.
// Without the window the watch is off and finds a sleep afterwards from
// QueryInterruptTime (counts time asleep) against QueryUnbiasedInterruptTime
// (does not), once a second while a session runs.
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "common/win32.h"
#include "sleep/sleep.h"
#include "sleep/watch_core.h"

namespace kestrova::sleep {
namespace {

constexpr wchar_t kWindowClass[] = L"com.corvane.tracker.sleep";
constexpr UINT kRunPosted = WM_APP + 1;
constexpr UINT_PTR kDeadlineTimer = 1;
constexpr UINT_PTR kGapTimer = 2;
constexpr UINT kGapPeriodMs = 1000;

using Interval100ns = std::chrono::duration<long long, std::ratio<1, 10'000'000>>;

template <typename Fn>
Fn kernel_function(const char* name) {
    HMODULE kernel = ::GetModuleHandleW(L"kernelbase.dll");
    if (kernel == nullptr) kernel = ::GetModuleHandleW(L"kernel32.dll");
    return kernel != nullptr
               ? reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(kernel, name)))
               : nullptr;
}

}  // namespace

ClockReading SystemClockPair::now() const {
    using QueryFn = VOID(WINAPI*)(PULONGLONG);
    // QueryInterruptTime exists from Windows 10 on; before, the tick count
    // also runs on through a sleep (in milliseconds).
    static const auto query_interrupt_time = kernel_function<QueryFn>("QueryInterruptTime");
    ULONGLONG biased = 0;
    ULONGLONG unbiased = 0;
    if (query_interrupt_time != nullptr) {
        query_interrupt_time(&biased);
    } else {
        biased = ::GetTickCount64() * 10'000;
    }
    ::QueryUnbiasedInterruptTime(&unbiased);
    return {std::chrono::duration_cast<std::chrono::nanoseconds>(Interval100ns(biased)),
            std::chrono::duration_cast<std::chrono::nanoseconds>(Interval100ns(unbiased))};
}

struct SleepWatch::State final : WatchPort {
    State(std::shared_ptr<const std::atomic<bool>> flag, EventSink emit, WatchOptions options)
        : emit_sink(std::move(emit)),
          log_sink(std::move(options.log)),
          clocks(std::move(options.clocks)),
          core(*this, std::move(flag), *clocks) {}

    EventSink emit_sink;
    LogSink log_sink;
    std::shared_ptr<const ClockPair> clocks;
    std::thread thread;

    // Owned by the watch's thread.
    WatchCore core;
    HWND window = nullptr;
    HPOWERNOTIFY suspend_notification = nullptr;

    std::mutex mutex;
    std::condition_variable ready_changed;
    bool ready = false;
    bool window_found = false;
    bool quitting = false;
    std::deque<std::function<void(State&)>> posted;  // before the window exists too

    // Runs fn on the watch's thread.
    void post(std::function<void(State&)> fn) {
        HWND target = nullptr;
        {
            std::lock_guard lock(mutex);
            posted.push_back(std::move(fn));
            target = window;
        }
        if (target != nullptr) ::PostMessageW(target, kRunPosted, 0, 0);
    }

    void run_posted() {
        for (;;) {
            std::function<void(State&)> fn;
            {
                std::lock_guard lock(mutex);
                if (posted.empty()) return;
                fn = std::move(posted.front());
                posted.pop_front();
            }
            fn(*this);
        }
    }

    void log(const std::string& text) const {
        const std::string line = "[sleep] " + text;
        if (log_sink) {
            log_sink(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    void set_ready(bool found) {
        std::lock_guard lock(mutex);
        ready = true;
        window_found = found;
        ready_changed.notify_all();
    }

    // ---- WatchPort ----
    bool take_inhibitor() override { return true; }  // nothing to hold on Windows
    void release_inhibitor() override {}
    void emit(const nlohmann::json& payload) override {
        if (emit_sink) emit_sink(payload);
    }
    void arm_ready_deadline() override {
        ::SetTimer(window, kDeadlineTimer,
                   static_cast<UINT>(std::chrono::milliseconds(kReadyDeadline).count()), nullptr);
    }
    void cancel_ready_deadline() override { ::KillTimer(window, kDeadlineTimer); }
    // Windows announces no shutdown to this watch: the program hears of it
    // through its window's messages.
    void shutdown_coming() override {}
    void set_gap_checks(bool on) override {
        if (window == nullptr) {
            if (on) log("clock checks off: no window for their timer");
            return;
        }
        if (on) {
            ::SetTimer(window, kGapTimer, kGapPeriodMs, nullptr);
        } else {
            ::KillTimer(window, kGapTimer);
        }
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        auto* self = reinterpret_cast<State*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (self == nullptr) return ::DefWindowProcW(hwnd, message, wparam, lparam);
        try {
            switch (message) {
                case kRunPosted:
                    self->run_posted();
                    return 0;
                case WM_POWERBROADCAST:
                    if (wparam == PBT_APMSUSPEND) {
                        self->core.prepare_for_sleep(true);
                    } else if (wparam == PBT_APMRESUMEAUTOMATIC || wparam == PBT_APMRESUMESUSPEND) {
                        // Both may come for one wake; the rules report it once.
                        self->core.prepare_for_sleep(false);
                    }
                    return TRUE;
                case WM_TIMER:
                    if (wparam == kDeadlineTimer) {
                        ::KillTimer(hwnd, kDeadlineTimer);
                        self->core.ready_deadline_passed();
                    } else if (wparam == kGapTimer) {
                        self->core.gap_check();
                    }
                    return 0;
                default:
                    break;
            }
        } catch (const std::exception& e) {
            // Nothing may leave a window procedure.
            self->log(std::string("event not handled: ") + e.what());
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    bool create_window() {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = procedure;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = kWindowClass;
        if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            log("sleep watch off: " + win32::last_error("RegisterClassExW"));
            return false;
        }
        // Top-level and never shown: power broadcasts go to top-level
        // windows only (a message-only window gets none).
        HWND created = ::CreateWindowExW(WS_EX_TOOLWINDOW, kWindowClass, L"Kestrova sleep watch",
                                         WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, cls.hInstance,
                                         nullptr);
        if (created == nullptr) {
            log("sleep watch off: " + win32::last_error("CreateWindowExW"));
            return false;
        }
        ::SetWindowLongPtrW(created, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        {
            std::lock_guard lock(mutex);
            window = created;
        }
        using RegisterFn = HPOWERNOTIFY(WINAPI*)(HANDLE, DWORD);
        HMODULE user32 = ::GetModuleHandleW(L"user32.dll");
        auto register_notification = reinterpret_cast<RegisterFn>(reinterpret_cast<void*>(
            ::GetProcAddress(user32, "RegisterSuspendResumeNotification")));
        // Also for the suspends of modern standby; WM_POWERBROADCAST alone
        // otherwise.
        if (register_notification != nullptr)
            suspend_notification = register_notification(created, DEVICE_NOTIFY_WINDOW_HANDLE);
        return true;
    }

    void destroy_window() {
        if (suspend_notification != nullptr) {
            using UnregisterFn = BOOL(WINAPI*)(HPOWERNOTIFY);
            auto unregister = reinterpret_cast<UnregisterFn>(reinterpret_cast<void*>(::GetProcAddress(
                ::GetModuleHandleW(L"user32.dll"), "UnregisterSuspendResumeNotification")));
            if (unregister != nullptr) unregister(suspend_notification);
        }
        if (window != nullptr) {
            // No callback may run into this object once it is going.
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            ::DestroyWindow(window);
        }
        std::lock_guard lock(mutex);
        window = nullptr;
    }

    void run() {
        const bool found = create_window();
        core.logind_available(found);  // the rules' name for "the system announces sleeps"
        set_ready(found);
        core.tracking_changed();
        run_posted();
        if (!found) {
            // No window, no timer: the fallback cannot run either.
            std::unique_lock lock(mutex);
            ready_changed.wait(lock, [&] { return quitting; });
            return;
        }
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
        destroy_window();
    }
};

SleepWatch::SleepWatch(std::shared_ptr<const std::atomic<bool>> is_tracking, EventSink emit,
                       WatchOptions options)
    : state_(std::make_shared<State>(std::move(is_tracking), std::move(emit), std::move(options))) {
    state_->thread = std::thread([state = state_] { state->run(); });
}

SleepWatch::~SleepWatch() {
    state_->post([](State&) { ::PostQuitMessage(0); });
    {
        std::lock_guard lock(state_->mutex);
        state_->quitting = true;
        state_->ready_changed.notify_all();
    }
    state_->thread.join();
}

void SleepWatch::tracking_changed() {
    state_->post([](State& self) { self.core.tracking_changed(); });
}

void SleepWatch::sleep_ready() {
    state_->post([](State& self) { self.core.sleep_ready(); });
}

bool SleepWatch::wait_until_ready() const {
    std::unique_lock lock(state_->mutex);
    state_->ready_changed.wait(lock, [&] { return state_->ready; });
    return state_->window_found;
}

}  // namespace kestrova::sleep
