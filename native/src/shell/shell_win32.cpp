// The application shell on Windows: one Win32 window hosting the interface
// page in the system's WebView2 runtime, the embedded files answered at one
// fixed origin, the bridge over web messages and the event channel.
//
// Everything here runs on the main (window) thread, which never blocks:
// environment and controller creation complete through callbacks, and work
// from other threads arrives as tasks posted to the window (kRunTasks).
// Each COM callback is a lambda made into a handler by make_callback; it
// returns an HRESULT and never lets an exception out.
#include <shlobj.h>
#include <shlwapi.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "WebView2.h"
#include "common/app_id.h"
#include "common/command_error.h"
#include "common/win32.h"
#include "opener/opener.h"
#include "shell/bridge.h"
#include "shell/com_callback_win32.h"
#include "shell/context.h"
#include "shell/shell.h"
#include "shell/webview2_bridge.h"

namespace kestrova::shell {

std::string default_page_origin() { return std::string(kWebView2Origin); }

namespace {

using kestrova::win32::ComRef;
using kestrova::win32::narrow;
using kestrova::win32::widen;
using win32::CoTaskString;
using win32::make_callback;

constexpr wchar_t kWindowClass[] = L"com.corvane.tracker.window";
constexpr UINT kRunTasks = WM_APP + 1;
// A browser process that keeps dying is not restarted for ever.
constexpr int kMaxBrowserRestarts = 5;

void log_line(const std::string& text) {
    const std::string line = "[Corvane OS] shell: " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

std::string hresult_error(const char* call, HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
    return std::string(call) + " failed with error code " + code;
}

using GetVersionFn = HRESULT(STDAPICALLTYPE*)(PCWSTR, LPWSTR*);
using CreateEnvironmentFn =
    HRESULT(STDAPICALLTYPE*)(PCWSTR, PCWSTR, ICoreWebView2EnvironmentOptions*,
                             ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// WebView2Loader.dll beside the executable (never from the search path or
// the working directory), with the two entry points the shell calls.
struct Loader {
    HMODULE module = nullptr;
    GetVersionFn get_version = nullptr;
    CreateEnvironmentFn create_environment = nullptr;
};

std::wstring executable_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// GetProcAddress's answer as the entry point's own type.
template <typename Fn>
Fn entry_point(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(module, name)));
}

Loader load_loader() {
    Loader loader;
    const std::wstring path = executable_folder() + L"\\WebView2Loader.dll";
    loader.module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (loader.module == nullptr) return loader;
    loader.get_version =
        entry_point<GetVersionFn>(loader.module, "GetAvailableCoreWebView2BrowserVersionString");
    loader.create_environment =
        entry_point<CreateEnvironmentFn>(loader.module, "CreateCoreWebView2EnvironmentWithOptions");
    return loader;
}

// The loader's own answer decides: no loader, no version, or a version older
// than the shell needs all mean "no usable runtime". Returns the version.
std::optional<std::string> usable_runtime(const Loader& loader) {
    if (loader.get_version == nullptr || loader.create_environment == nullptr) return std::nullopt;
    CoTaskString version;
    const HRESULT hr = loader.get_version(nullptr, version.put());
    if (FAILED(hr) || version.empty()) {
        log_line(FAILED(hr) ? hresult_error("GetAvailableCoreWebView2BrowserVersionString", hr)
                            : "the WebView2 loader found no runtime");
        return std::nullopt;
    }
    const std::string text = narrow(version.get());
    if (!runtime_is_recent_enough(text, kMinimumRuntime)) {
        log_line("WebView2 runtime " + text + " is older than " + std::string(kMinimumRuntime));
        return std::nullopt;
    }
    return text;
}

void show_runtime_message() {
    const std::wstring text = widen(kRuntimeMissingText);
    ::MessageBoxW(nullptr, text.c_str(), L"Kestrova Tracker",
                  MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

// %LOCALAPPDATA%\com.corvane.tracker\webview: per user, on this machine
// only (a web profile does not roam), independent of the working directory.
std::wstring user_data_folder() {
    CoTaskString base;
    std::wstring folder;
    if (SUCCEEDED(
            ::SHGetKnownFolderPath(FOLDERID_LocalAppData, KF_FLAG_CREATE, nullptr, base.put()))) {
        folder = base.get();
    }
    if (folder.empty()) throw std::runtime_error("the local application data folder is unknown");
    folder += L"\\" + widen(kAppId);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    folder += L"\\webview";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

struct Core;

// Everything the window thread owns. Shared with the responders and the
// application handle, which may outlive run() (they then do nothing).
struct Core {
    std::unique_ptr<Context> context;
    CommandHandler handler;
    CloseHandler on_close;
    std::string origin;
    std::wstring start_url;
    std::wstring data_folder;
    Loader loader;
    DWORD main_thread = 0;
    HWND window = nullptr;
    bool closed = false;  // window thread only
    std::string fatal;    // set when the web view could not be made
    int browser_restarts = 0;
    // Counts top-level navigations of our page; an answer carries the count
    // of its call and is dropped once the page has been replaced, so that a
    // new document's call never takes an old call's answer.
    std::uint64_t document = 0;

    ComRef<ICoreWebView2Environment> environment;
    ComRef<ICoreWebView2Controller> controller;
    ComRef<ICoreWebView2> webview;

    std::mutex tasks_mutex;
    std::deque<std::function<void()>> tasks;
    std::atomic<bool> accepting{true};

    std::weak_ptr<Core> self;

    // Any thread: runs fn on the window thread after the current dispatch.
    void post(std::function<void()> fn) {
        if (!accepting.load()) return;
        {
            std::lock_guard<std::mutex> lock(tasks_mutex);
            tasks.push_back(std::move(fn));
        }
        ::PostMessageW(window, kRunTasks, 0, 0);
    }
    void run_tasks() {
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> lock(tasks_mutex);
                if (tasks.empty()) return;
                fn = std::move(tasks.front());
                tasks.pop_front();
            }
            if (closed) continue;
            try {
                fn();
            } catch (const std::exception& e) {
                log_line(std::string("a task failed: ") + e.what());
            }
        }
    }

    // True while the top-level document is one of ours.
    bool on_own_page() const {
        if (!webview) return false;
        CoTaskString source;
        if (FAILED(webview->get_Source(source.put()))) return false;
        return is_on_origin(narrow(source.get()), origin);
    }
    void post_to_page(const std::string& json) {
        if (closed || !webview || !on_own_page()) return;
        const std::wstring text = widen(json);
        const HRESULT hr = webview->PostWebMessageAsJson(text.c_str());
        if (FAILED(hr)) log_line(hresult_error("PostWebMessageAsJson", hr));
    }

    void start_environment();
    void on_controller(ICoreWebView2Controller* made);
    void resize() {
        if (!controller) return;
        RECT bounds{};
        ::GetClientRect(window, &bounds);
        controller->put_Bounds(bounds);
    }
    // The web view cannot be had: says so, closes the window, and run()
    // ends with the error.
    void fail(std::string text) {
        fatal = std::move(text);
        log_line(fatal);
        const std::wstring shown =
            L"Kestrova Tracker could not start its web view.\n\n" + widen(fatal);
        ::MessageBoxW(window, shown.c_str(), L"Kestrova Tracker", MB_OK | MB_ICONERROR);
        ::DestroyWindow(window);
    }
    void close_web_view() {
        if (controller) controller->Close();
        webview.reset();
        controller.reset();
        environment.reset();
    }
};

class WebMessageResponder final : public Responder {
  public:
    WebMessageResponder(std::shared_ptr<Core> core, std::uint64_t id, std::uint64_t document)
        : core_(std::move(core)), id_(id), document_(document) {}
    ~WebMessageResponder() override {
        if (!answered_.exchange(true))
            send(web_message_error(id_, "command ended without an answer"));
    }
    void resolve(nlohmann::ordered_json value) override {
        if (!answered_.exchange(true)) send(web_message_value(id_, value));
    }
    void reject(std::string message) override {
        if (!answered_.exchange(true)) send(web_message_error(id_, message));
    }

  private:
    void send(std::string text) {
        std::shared_ptr<Core> core = core_;
        const std::uint64_t document = document_;
        // Always through the queue, also on the window thread: the answer
        // then never overtakes the dispatch that made it.
        core->post([core, document, text = std::move(text)] {
            if (core->document != document) return;
            core->post_to_page(text);
        });
    }
    std::shared_ptr<Core> core_;
    std::uint64_t id_;
    std::uint64_t document_;
    std::atomic<bool> answered_{false};
};

class WinAppHandle final : public AppHandle {
  public:
    explicit WinAppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}
    bool emit(std::string_view event, const nlohmann::json& payload) override {
        if (!is_valid_event_name(event)) return false;
        std::shared_ptr<Core> core = core_;
        core->post([core, text = web_message_event(event, payload)] { core->post_to_page(text); });
        return true;
    }
    void post(std::function<void()> fn) override { core_->post(std::move(fn)); }
    void present_main_window(const std::string&) override {
        std::shared_ptr<Core> core = core_;
        core->post([core] {
            if (::IsIconic(core->window)) ::ShowWindow(core->window, SW_RESTORE);
            ::ShowWindow(core->window, SW_SHOW);
            ::SetForegroundWindow(core->window);
        });
    }
    void quit() override {
        std::shared_ptr<Core> core = core_;
        core->post([core] {
            if (!core->closed && core->window != nullptr) ::DestroyWindow(core->window);
        });
    }

  private:
    std::shared_ptr<Core> core_;
};

void on_web_message(Core& core, ICoreWebView2WebMessageReceivedEventArgs* args) {
    // The sender's document first: a page of another origin gets no answer
    // and runs nothing (an answer could reach our page under its id).
    CoTaskString source;
    if (FAILED(args->get_Source(source.put()))) return;
    const std::string source_uri = narrow(source.get());
    if (!is_on_origin(source_uri, core.origin)) {
        log_line("a message from " + source_uri +
                 " was refused: commands are accepted only from "
                 "the application's own page");
        return;
    }
    CoTaskString json;
    if (FAILED(args->get_WebMessageAsJson(json.put()))) return;
    std::optional<WebMessageCall> call = parse_web_message(narrow(json.get()));
    if (!call) return;
    auto responder =
        std::make_shared<WebMessageResponder>(core.self.lock(), call->id, core.document);
    if (call->error) {
        responder->reject(*call->error);
        return;
    }
    const std::string command = call->command;
    Invocation invocation;
    invocation.command = std::move(call->command);
    invocation.args = std::move(call->args);
    invocation.raw_bytes = call->raw_bytes;
    invocation.responder = responder;
    bool handled = false;
    try {
        handled = core.handler(std::move(invocation));
    } catch (const std::exception& e) {
        responder->reject(e.what());
        return;
    }
    if (!handled) responder->reject("command " + command + " not found");
}

void on_resource_request(Core& core, ICoreWebView2WebResourceRequestedEventArgs* args) {
    ComRef<ICoreWebView2WebResourceRequest> request;
    if (FAILED(args->get_Request(request.put()))) return;
    CoTaskString uri;
    if (FAILED(request->get_Uri(uri.put()))) return;
    const ResourceResponse answer =
        answer_resource(core.context->files, core.origin, narrow(uri.get()));
    ComRef<IStream> body;
    *body.put() = ::SHCreateMemStream(reinterpret_cast<const BYTE*>(answer.body.data()),
                                      static_cast<UINT>(answer.body.size()));
    ComRef<ICoreWebView2WebResourceResponse> response;
    const HRESULT hr = core.environment->CreateWebResourceResponse(
        body.get(), answer.status, widen(answer.reason).c_str(), widen(answer.headers).c_str(),
        response.put());
    if (FAILED(hr)) {
        log_line(hresult_error("CreateWebResourceResponse", hr));
        return;
    }
    args->put_Response(response.get());
}

void apply_settings(ICoreWebView2* webview, bool development) {
    ComRef<ICoreWebView2Settings> settings;
    if (FAILED(webview->get_Settings(settings.put()))) return;
    settings->put_IsZoomControlEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
    settings->put_AreDefaultContextMenusEnabled(development ? TRUE : FALSE);
    settings->put_AreDevToolsEnabled(development ? TRUE : FALSE);
    settings->put_AreHostObjectsAllowed(FALSE);
    settings->put_IsWebMessageEnabled(TRUE);
    ComRef<ICoreWebView2Settings3> settings3;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings3, settings3.put_void()))) {
        settings3->put_AreBrowserAcceleratorKeysEnabled(development ? TRUE : FALSE);
    }
    ComRef<ICoreWebView2Settings4> settings4;
    if (SUCCEEDED(settings->QueryInterface(IID_ICoreWebView2Settings4, settings4.put_void()))) {
        settings4->put_IsPasswordAutosaveEnabled(FALSE);
        settings4->put_IsGeneralAutofillEnabled(FALSE);
    }
}

void Core::start_environment() {
    std::shared_ptr<Core> core = self.lock();
    ComRef<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler> done;
    *done.put() = make_callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
        IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
        [core](HRESULT result, ICoreWebView2Environment* made) -> HRESULT {
            if (core->closed) return S_OK;
            if (FAILED(result) || made == nullptr) {
                core->fail(hresult_error("CreateCoreWebView2EnvironmentWithOptions", result));
                return S_OK;
            }
            made->AddRef();
            *core->environment.put() = made;
            ComRef<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler> ready;
            *ready.put() = make_callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                [core](HRESULT result, ICoreWebView2Controller* controller) -> HRESULT {
                    if (core->closed) return S_OK;
                    if (FAILED(result) || controller == nullptr) {
                        core->fail(hresult_error("CreateCoreWebView2Controller", result));
                        return S_OK;
                    }
                    core->on_controller(controller);
                    return S_OK;
                });
            const HRESULT hr = made->CreateCoreWebView2Controller(core->window, ready.get());
            if (FAILED(hr)) core->fail(hresult_error("CreateCoreWebView2Controller", hr));
            return S_OK;
        });
    const HRESULT hr = loader.create_environment(nullptr, data_folder.c_str(), nullptr, done.get());
    if (FAILED(hr)) fail(hresult_error("CreateCoreWebView2EnvironmentWithOptions", hr));
}

void Core::on_controller(ICoreWebView2Controller* made) {
    made->AddRef();
    *controller.put() = made;
    if (FAILED(controller->get_CoreWebView2(webview.put())) || !webview) {
        fail("the WebView2 controller has no web view");
        return;
    }
    std::shared_ptr<Core> core = self.lock();
    const bool development = origin != kWebView2Origin;
    apply_settings(webview.get(), development);
    EventRegistrationToken token{};

    // Documents of our origin are marked before their scripts run.
    const std::wstring script = widen(webview2_bridge_script(origin));
    webview->AddScriptToExecuteOnDocumentCreated(script.c_str(), nullptr);

    if (!development) {
        const std::wstring filter = widen(origin) + L"/*";
        webview->AddWebResourceRequestedFilter(filter.c_str(),
                                               COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
        ComRef<ICoreWebView2WebResourceRequestedEventHandler> on_request;
        *on_request.put() = make_callback<ICoreWebView2WebResourceRequestedEventHandler>(
            IID_ICoreWebView2WebResourceRequestedEventHandler,
            [core](ICoreWebView2*, ICoreWebView2WebResourceRequestedEventArgs* args) -> HRESULT {
                if (!core->closed) on_resource_request(*core, args);
                return S_OK;
            });
        webview->add_WebResourceRequested(on_request.get(), &token);
    }

    ComRef<ICoreWebView2WebMessageReceivedEventHandler> on_message;
    *on_message.put() = make_callback<ICoreWebView2WebMessageReceivedEventHandler>(
        IID_ICoreWebView2WebMessageReceivedEventHandler,
        [core](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            if (!core->closed) on_web_message(*core, args);
            return S_OK;
        });
    webview->add_WebMessageReceived(on_message.get(), &token);

    // The window shows our page only; links meant for the browser go
    // through open_external_url.
    ComRef<ICoreWebView2NavigationStartingEventHandler> on_navigation;
    *on_navigation.put() = make_callback<ICoreWebView2NavigationStartingEventHandler>(
        IID_ICoreWebView2NavigationStartingEventHandler,
        [core](ICoreWebView2*, ICoreWebView2NavigationStartingEventArgs* args) -> HRESULT {
            CoTaskString uri;
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            const std::string target = narrow(uri.get());
            if (!is_on_origin(target, core->origin)) {
                args->put_Cancel(TRUE);
                log_line("navigation to " + target + " cancelled");
                return S_OK;
            }
            ++core->document;
            return S_OK;
        });
    webview->add_NavigationStarting(on_navigation.get(), &token);

    // window.open and target=_blank: never a WebView2 window; the address
    // goes to the opener, whose rules decide whether the browser opens it.
    ComRef<ICoreWebView2NewWindowRequestedEventHandler> on_new_window;
    *on_new_window.put() = make_callback<ICoreWebView2NewWindowRequestedEventHandler>(
        IID_ICoreWebView2NewWindowRequestedEventHandler,
        [core](ICoreWebView2*, ICoreWebView2NewWindowRequestedEventArgs* args) -> HRESULT {
            args->put_Handled(TRUE);
            CoTaskString uri;
            if (FAILED(args->get_Uri(uri.put()))) return S_OK;
            std::string target = narrow(uri.get());
            core->post([target = std::move(target)] {
                try {
                    opener::open_external_url(target);
                } catch (const std::exception& e) {
                    log_line("new window for " + target + " not opened: " + e.what());
                }
            });
            return S_OK;
        });
    webview->add_NewWindowRequested(on_new_window.get(), &token);

    // A crashed renderer gets the page again; a browser process that ended
    // takes the whole web view with it, which is made anew.
    ComRef<ICoreWebView2ProcessFailedEventHandler> on_failure;
    *on_failure.put() = make_callback<ICoreWebView2ProcessFailedEventHandler>(
        IID_ICoreWebView2ProcessFailedEventHandler,
        [core](ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) -> HRESULT {
            COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
            if (FAILED(args->get_ProcessFailedKind(&kind))) return S_OK;
            log_line("WebView2 process failed (kind " + std::to_string(static_cast<int>(kind)) +
                     ")");
            core->post([core, kind] {
                if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED) {
                    if (++core->browser_restarts > kMaxBrowserRestarts) {
                        core->fail("the WebView2 browser process keeps ending; giving up");
                        return;
                    }
                    core->close_web_view();
                    core->start_environment();
                } else if (kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED ||
                           kind == COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_UNRESPONSIVE) {
                    if (core->webview) core->webview->Navigate(core->start_url.c_str());
                }
            });
            return S_OK;
        });
    webview->add_ProcessFailed(on_failure.get(), &token);

    resize();
    controller->put_IsVisible(TRUE);
    controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
    webview->Navigate(start_url.c_str());
}

SIZE outer_size(HWND window, int logical_width, int logical_height) {
    const UINT dpi = ::GetDpiForWindow(window);
    RECT rect{0, 0, scale_for_dpi(logical_width, dpi), scale_for_dpi(logical_height, dpi)};
    const DWORD style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_STYLE));
    const DWORD ex_style = static_cast<DWORD>(::GetWindowLongPtrW(window, GWL_EXSTYLE));
    ::AdjustWindowRectExForDpi(&rect, style, FALSE, ex_style, dpi);
    return SIZE{rect.right - rect.left, rect.bottom - rect.top};
}

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* core = reinterpret_cast<Core*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    if (core == nullptr) return ::DefWindowProcW(window, message, wparam, lparam);
    switch (message) {
        case kRunTasks:
            core->run_tasks();
            return 0;
        case WM_GETMINMAXINFO: {
            // The limits are the inner size's, in logical pixels at this DPI.
            const WindowConfig& w = core->context->window;
            auto* info = reinterpret_cast<MINMAXINFO*>(lparam);
            const SIZE min = outer_size(window, w.min_width, w.min_height);
            const SIZE max = outer_size(window, w.max_width, w.max_height);
            info->ptMinTrackSize = POINT{min.cx, min.cy};
            info->ptMaxTrackSize = POINT{max.cx, max.cy};
            return 0;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lparam);
            ::SetWindowPos(window, nullptr, suggested->left, suggested->top,
                           suggested->right - suggested->left, suggested->bottom - suggested->top,
                           SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_SIZE:
            core->resize();
            return 0;
        case WM_MOVE:
            if (core->controller) core->controller->NotifyParentWindowPositionChanged();
            return 0;
        case WM_SETFOCUS:
            if (core->controller) {
                core->controller->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
            }
            return 0;
        case WM_CLOSE:
            // The window goes only through AppHandle::quit once the closing
            // handler has had its say (see CloseHandler).
            if (!core->on_close) return ::DefWindowProcW(window, message, wparam, lparam);
            ::ShowWindow(window, SW_HIDE);
            core->on_close();
            return 0;
        case WM_DESTROY:
            core->close_web_view();
            core->closed = true;
            // No later message may reach a half-destroyed Core.
            ::SetWindowLongPtrW(window, GWLP_USERDATA, 0);
            ::SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(::DefWindowProcW));
            ::PostQuitMessage(0);
            return 0;
        default:
            return ::DefWindowProcW(window, message, wparam, lparam);
    }
}

// COM on the window thread, apartment-threaded as WebView2 requires.
class ComApartment {
  public:
    ComApartment() : hr_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ~ComApartment() {
        if (SUCCEEDED(hr_)) ::CoUninitialize();
    }
    HRESULT result() const { return hr_; }

  private:
    HRESULT hr_;
};

}  // namespace

// Windows ends a program at the end of a session by messages, not signals.
void hold_end_signals() {}

int run(std::unique_ptr<Context> context, CommandHandler handler,
        std::function<void(AppHandle&)> on_started, CloseHandler on_close) {
    ComApartment apartment;
    if (FAILED(apartment.result())) {
        throw std::runtime_error(hresult_error("CoInitializeEx", apartment.result()));
    }
    auto core = std::make_shared<Core>();
    core->self = core;
    core->loader = load_loader();
    if (!usable_runtime(core->loader)) {
        show_runtime_message();
        throw std::runtime_error("the Microsoft Edge WebView2 Runtime is missing or too old");
    }
    core->origin = context->trusted_origin;
    core->start_url = widen(context->start_url);
    core->data_folder = user_data_folder();
    core->handler = std::move(handler);
    core->on_close = std::move(on_close);
    core->main_thread = ::GetCurrentThreadId();
    core->context = std::move(context);

    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW cls{};
    cls.cbSize = sizeof cls;
    cls.lpfnWndProc = window_procedure;
    cls.hInstance = instance;
    cls.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    cls.hIconSm = static_cast<HICON>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON,
                                                  ::GetSystemMetrics(SM_CXSMICON),
                                                  ::GetSystemMetrics(SM_CYSMICON), 0));
    cls.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    cls.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_WINDOW + 1);
    cls.lpszClassName = kWindowClass;
    if (::RegisterClassExW(&cls) == 0)
        throw std::runtime_error(kestrova::win32::last_error("RegisterClassExW"));

    const std::wstring title = widen(core->context->window.title);
    const DWORD style = core->context->window.resizable ? WS_OVERLAPPEDWINDOW
                                                        : (WS_OVERLAPPEDWINDOW & ~WS_THICKFRAME);
    // The system places the window (it is not centred); its size follows
    // once its DPI is known.
    HWND window =
        ::CreateWindowExW(0, kWindowClass, title.c_str(), style, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) throw std::runtime_error(kestrova::win32::last_error("CreateWindowExW"));
    core->window = window;
    ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(core.get()));
    const SIZE size = outer_size(window, core->context->window.width, core->context->window.height);
    ::SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER);
    ::ShowWindow(window, SW_SHOWNORMAL);
    ::SetForegroundWindow(window);
    ::UpdateWindow(window);

    core->start_environment();
    // The handle outlives run(): tasks may still hold it while the process ends.
    static std::shared_ptr<WinAppHandle> handle;
    handle = std::make_shared<WinAppHandle>(core);
    if (on_started) on_started(*handle);

    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    core->accepting.store(false);
    core->closed = true;
    if (!core->fatal.empty()) {
        throw std::runtime_error("the web view could not be started: " + core->fatal);
    }
    return 0;
}

}  // namespace kestrova::shell
