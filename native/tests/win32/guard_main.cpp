// The start-up guard as a process, for startup_win32_test: steps 1 to 3 of
// the entry routine (working directory, lock path, guard with its three
// outcomes and texts), then, as the first instance, a window titled
// "Kestrova Tracker" that comes forward on every activation request. The
// Windows shell's entry routine runs the same calls.
//
// Standard output: "cwd <dir>" after step 1, "guard <outcome>", then one
// "present <name> foreground <0|1>" per request; the messages of the Part go
// to standard error (the same pipe in the test). Ends when its standard
// input reaches its end (the first instance) or at once (a second launch).
#include <windows.h>

#include <asio/thread_pool.hpp>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "main/startup.h"

namespace {

HWND main_window = nullptr;
constexpr UINT kPresent = WM_APP + 1;

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    using namespace kestrova::app;
    enter_working_directory();
    wchar_t cwd[MAX_PATH];
    ::GetCurrentDirectoryW(MAX_PATH, cwd);
    say("cwd " + path_text(cwd));

    GuardResult guard = create_instance_lock(instance_lock_path(), guard_scope_from_environment());
    switch (guard.outcome) {
        case GuardOutcome::already_running:
            std::fputs("[Corvane OS] Tracker is already running. Bringing the existing window forward.\n",
                       stderr);
            std::fflush(stderr);
            say("guard already_running");
            activate_running_instance(guard.running);
            return 0;
        case GuardOutcome::failed:
            std::fputs(("[Corvane OS] Could not create instance lock (" + guard.error +
                        "). Continuing without it.\n").c_str(),
                       stderr);
            std::fflush(stderr);
            say("guard failed");
            break;
        case GuardOutcome::acquired:
            say("guard acquired");
            break;
    }
    InstanceLock lock = std::move(guard.lock);

    main_window = ::CreateWindowExW(0, L"STATIC", L"Kestrova Tracker", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                    100, 100, 300, 200, nullptr, nullptr, nullptr, nullptr);
    const DWORD main_thread = ::GetCurrentThreadId();
    asio::thread_pool runtime(1);
    // Like the shell, the request is carried to the window's thread.
    serve_activation_requests(lock, runtime.get_executor(), [main_thread](const ActivationRequest& request) {
        ::PostThreadMessageW(main_thread, kPresent, 0,
                             reinterpret_cast<LPARAM>(new std::string(request.name)));
    });
    // The end of our input ends the program.
    std::thread([main_thread] {
        char c;
        DWORD n = 0;
        HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
        while (::ReadFile(in, &c, 1, &n, nullptr) && n > 0) {
        }
        ::PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();
    say("serving");

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd == nullptr && message.message == kPresent) {
            const std::unique_ptr<std::string> name(reinterpret_cast<std::string*>(message.lParam));
            // What the shell does with a request: show the window and take
            // the foreground, which Windows allows because the second
            // launch passed its right on.
            ::ShowWindow(main_window, SW_RESTORE);
            const BOOL foreground = ::SetForegroundWindow(main_window);
            say("present " + *name + " foreground " + (foreground ? "1" : "0"));
            continue;
        }
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    runtime.stop();
    runtime.join();
    return 0;
}
