// Windows single-instance guard: a named mutex in the login session's
// namespace ("Local\"), keyed by the instance lock path, and a message-only
// window that carries a second launch's request to bring the window forward.
//
//   first instance   CreateMutexW -> new; serve_activation_requests creates
//                    the window (class kActivationClass, named after the
//                    mutex) on a thread of its own
//   second launch    CreateMutexW -> ERROR_ALREADY_EXISTS; finds the window,
//                    AllowSetForegroundWindow(its process), then one
//                    WM_COPYDATA "activate <name>" per name, answered TRUE
//                    ("ok") or FALSE ("unknown")
//
// The system closes the mutex and destroys the window with the process, so
// nothing stale remains after a crash.
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "common/win32.h"
#include "main/startup.h"

namespace kestrova::app {
namespace {

constexpr wchar_t kActivationClass[] = L"com.corvane.tracker.activation";
// Tags our WM_COPYDATA messages, so that no other sender's data is read as a request.
constexpr ULONG_PTR kActivationTag = 0x4b455354;  // "KEST"
constexpr UINT kAnswerTimeoutMs = 2000;
constexpr DWORD kRetryPauseMs = 20;
constexpr std::size_t kMaxRequestBytes = 256;

bool is_own_name(std::string_view name) {
    for (std::string_view own : kOwnNames) {
        if (own == name) return true;
    }
    return false;
}

GuardResult failed(std::string error) {
    GuardResult r;
    r.outcome = GuardOutcome::failed;
    r.error = std::move(error);
    return r;
}

struct Served {
    std::function<void(const ActivationRequest&)> present;
};

LRESULT CALLBACK activation_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
        auto* served = reinterpret_cast<Served*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
        if (data == nullptr || served == nullptr || data->dwData != kActivationTag ||
            data->cbData > kMaxRequestBytes) {
            return FALSE;
        }
        const std::string line(static_cast<const char*>(data->lpData), data->cbData);
        const std::optional<ActivationRequest> request = parse_activation_request(line);
        if (!request || !is_own_name(request->name)) return FALSE;
        try {
            served->present(*request);
        } catch (...) {
            // Nothing may leave a window procedure; the request still counts.
        }
        return TRUE;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

GuardResult create_instance_lock(std::string_view lock_path, const GuardScope&,
                                 std::chrono::milliseconds) {
    if (lock_path.find('\0') != std::string_view::npos) return failed("wide string null error");
    const std::string name = instance_mutex_name(lock_path);
    const std::wstring wide_name = win32::widen(name);
    win32::UniqueHandle mutex(::CreateMutexW(nullptr, FALSE, wide_name.c_str()));
    const DWORD error = ::GetLastError();
    if (!mutex) return failed("CreateMutex failed with error code " + std::to_string(error));
    if (error == ERROR_ALREADY_EXISTS) {
        mutex.reset();  // the new handle is closed at once
        GuardResult r;
        r.outcome = GuardOutcome::already_running;
        r.running.window_name = name;
        return r;
    }
    GuardResult r;
    r.outcome = GuardOutcome::acquired;
    HANDLE raw = mutex.release();
    r.lock = InstanceLock(std::shared_ptr<void>(raw, [](void* h) { ::CloseHandle(h); }), name);
    return r;
}

void activate_running_instance(RunningInstance& running, std::string_view activation_token) {
    if (running.window_name.empty()) return;
    const std::wstring window_name = win32::widen(running.window_name);
    // A first instance that is still starting creates its window shortly
    // after its mutex: it is given the answer's time to do so.
    HWND target = nullptr;
    const DWORD start = ::GetTickCount();
    while ((target = ::FindWindowExW(HWND_MESSAGE, nullptr, kActivationClass, window_name.c_str())) ==
               nullptr &&
           ::GetTickCount() - start < kAnswerTimeoutMs) {
        ::Sleep(kRetryPauseMs);
    }
    if (target == nullptr) return;  // not serving: nothing to ask
    DWORD pid = 0;
    ::GetWindowThreadProcessId(target, &pid);
    // This launch may take the foreground (it was just started by the user);
    // the right is passed on so that the running window can come forward.
    if (pid != 0) ::AllowSetForegroundWindow(pid);
    for (std::string_view name : kActivationNames) {
        const std::string line =
            encode_activation_request({std::string(name), std::string(activation_token)});
        COPYDATASTRUCT data{kActivationTag, static_cast<DWORD>(line.size()),
                            const_cast<char*>(line.data())};
        DWORD_PTR answer = 0;
        // Every failure (hung, gone) is ignored; the next name is tried.
        ::SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&data),
                              SMTO_ABORTIFHUNG | SMTO_BLOCK, kAnswerTimeoutMs, &answer);
    }
}

void serve_activation_requests(InstanceLock& lock, const asio::any_io_executor&,
                               std::function<void(const ActivationRequest&)> present) {
    if (lock.name().empty()) return;
    auto served = std::make_shared<Served>(Served{std::move(present)});
    const std::wstring window_name = win32::widen(lock.name());
    // The window lives on its own thread, for the life of the process.
    std::thread([served, window_name] {
        WNDCLASSEXW cls{};
        cls.cbSize = sizeof cls;
        cls.lpfnWndProc = activation_procedure;
        cls.hInstance = ::GetModuleHandleW(nullptr);
        cls.lpszClassName = kActivationClass;
        if (::RegisterClassExW(&cls) == 0 && ::GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            std::fprintf(stderr, "[Corvane OS] %s\n", win32::last_error("RegisterClassExW").c_str());
            return;
        }
        HWND window = ::CreateWindowExW(0, kActivationClass, window_name.c_str(), 0, 0, 0, 0, 0,
                                        HWND_MESSAGE, nullptr, cls.hInstance, nullptr);
        if (window == nullptr) {
            std::fprintf(stderr, "[Corvane OS] %s\n", win32::last_error("CreateWindowExW").c_str());
            return;
        }
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(served.get()));
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }).detach();
}

}  // namespace kestrova::app
