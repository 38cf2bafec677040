// A stand-in WebView2Loader.dll for the shell's tests under Wine, where no
// WebView2 runtime exists. It implements just enough of the environment,
// controller, web view and settings interfaces of the SDK's WebView2.h (in
// their C form, so that every method it does not need answers E_NOTIMPL),
// records what the shell asks as JSON lines, and plays the page: it asks for
// resources, posts web messages, navigates and opens windows as a script
// says.
//
// Environment:
//   KESTROVA_STANDIN_LOG      file that receives one JSON object per line
//   KESTROVA_STANDIN_SCRIPT   steps played once the first page has loaded:
//     request <uri>                 a resource request (answer recorded)
//     message <source-uri> <json>   a web message from a document at source-uri
//     navigate <uri>                a navigation started by the page
//     newwindow <uri>               window.open(uri)
//     fail render|browser           the runtime's process failed
//     wait <ms>                     let the shell run for a while
//     close                         the user closes the window
//   KESTROVA_STANDIN_VERSION  the runtime version answered (default
//                             "120.0.2210.91"; "none" answers no runtime)
//
// Objects are never freed: the process is a test and ends soon.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "WebView2.h"

namespace {

using nlohmann::json;

std::string narrow(const wchar_t* text) {
    if (text == nullptr) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    std::wstring out(n > 0 ? n - 1 : 0, L'\0');
    if (n > 1) ::MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, out.data(), n);
    return out;
}

LPWSTR co_string(const std::string& text) {
    const std::wstring wide = widen(text);
    auto* out = static_cast<LPWSTR>(::CoTaskMemAlloc((wide.size() + 1) * sizeof(wchar_t)));
    std::copy(wide.c_str(), wide.c_str() + wide.size() + 1, out);
    return out;
}

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

void record(json line) {
    static FILE* log = [] {
        const std::string path = env("KESTROVA_STANDIN_LOG");
        return path.empty() ? nullptr : std::fopen(path.c_str(), "a");
    }();
    if (log == nullptr) return;
    const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
    std::fwrite(text.data(), 1, text.size(), log);
    std::fflush(log);
}

// Every object: its vtable first (so it is the interface), then a count and
// the interfaces it answers QueryInterface for.
struct Base {
    const void* vtbl;
    LONG refs = 1;
    std::vector<const IID*> iids;
};

HRESULT STDMETHODCALLTYPE query(Base* self, REFIID riid, void** out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    bool known = IsEqualIID(riid, IID_IUnknown);
    for (const IID* iid : self->iids) known = known || IsEqualIID(riid, *iid);
    if (!known) return E_NOINTERFACE;
    ++self->refs;
    *out = self;
    return S_OK;
}
ULONG STDMETHODCALLTYPE add_ref(Base* self) { return ++self->refs; }
ULONG STDMETHODCALLTYPE release(Base* self) { return --self->refs; }
HRESULT STDMETHODCALLTYPE not_implemented() { return E_NOTIMPL; }

// A vtable whose every method answers E_NOTIMPL, IUnknown's three aside.
template <typename Vtbl>
Vtbl* blank_vtable() {
    auto* vtbl = new Vtbl;
    auto** slots = reinterpret_cast<void**>(vtbl);
    for (std::size_t i = 0; i < sizeof(Vtbl) / sizeof(void*); ++i) {
        slots[i] = reinterpret_cast<void*>(&not_implemented);
    }
    slots[0] = reinterpret_cast<void*>(&query);
    slots[1] = reinterpret_cast<void*>(&add_ref);
    slots[2] = reinterpret_cast<void*>(&release);
    return vtbl;
}

template <typename T, typename Vtbl>
T* make(const Vtbl* vtbl, std::vector<const IID*> iids) {
    T* object = new T();
    object->vtbl = vtbl;
    object->iids = std::move(iids);
    return object;
}

// ---- the page's side -------------------------------------------------------

struct Settings : Base {};
struct Controller;
struct WebView : Base {
    std::string source;
    std::vector<std::string> filters;
    ICoreWebView2WebMessageReceivedEventHandler* on_message = nullptr;
    ICoreWebView2WebResourceRequestedEventHandler* on_request = nullptr;
    ICoreWebView2NavigationStartingEventHandler* on_navigation = nullptr;
    ICoreWebView2NewWindowRequestedEventHandler* on_new_window = nullptr;
    ICoreWebView2ProcessFailedEventHandler* on_failure = nullptr;
    Settings* settings = nullptr;
    bool loaded_once = false;
};
struct Environment : Base {};
struct Controller : Base {
    HWND parent = nullptr;
    WebView* webview = nullptr;
};

Environment* g_environment = nullptr;
Controller* g_controller = nullptr;

struct NavigationArgs : Base {
    std::string uri;
    BOOL cancel = FALSE;
};
struct MessageArgs : Base {
    std::string source;
    std::string json_text;
};
struct Request : Base {
    std::string uri;
};
struct Response : Base {
    int status = 0;
    std::string reason;
    std::string headers;
    std::string body;
};
struct ResourceArgs : Base {
    Request* request = nullptr;
    Response* response = nullptr;
};
struct NewWindowArgs : Base {
    std::string uri;
    BOOL handled = FALSE;
};
struct FailureArgs : Base {
    COREWEBVIEW2_PROCESS_FAILED_KIND kind{};
};

std::string read_stream(IStream* stream) {
    std::string out;
    if (stream == nullptr) return out;
    char buffer[4096];
    ULONG got = 0;
    LARGE_INTEGER zero{};
    stream->lpVtbl->Seek(stream, zero, STREAM_SEEK_SET, nullptr);
    while (SUCCEEDED(stream->lpVtbl->Read(stream, buffer, sizeof buffer, &got)) && got > 0) {
        out.append(buffer, got);
    }
    return out;
}

// The header's value, or "".
std::string header(const std::string& headers, const std::string& name) {
    std::istringstream lines(headers);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind(name + ": ", 0) == 0) return line.substr(name.size() + 2);
    }
    return {};
}

bool matches_filter(const WebView& view, const std::string& uri) {
    for (const std::string& filter : view.filters) {
        const std::string prefix =
            filter.substr(0, filter.size() - 1);  // "<origin>/*" -> "<origin>/"
        if (filter.back() == '*' && uri.rfind(prefix, 0) == 0) return true;
        if (uri == filter) return true;
    }
    return false;
}

json request_resource(WebView& view, const std::string& uri) {
    static const auto* vtbl_request = [] {
        auto* v = blank_vtable<ICoreWebView2WebResourceRequestVtbl>();
        v->get_Uri = [](ICoreWebView2WebResourceRequest* self, LPWSTR* out) -> HRESULT {
            *out = co_string(reinterpret_cast<Request*>(self)->uri);
            return S_OK;
        };
        return v;
    }();
    static const auto* vtbl_args = [] {
        auto* v = blank_vtable<ICoreWebView2WebResourceRequestedEventArgsVtbl>();
        v->get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                            ICoreWebView2WebResourceRequest** out) -> HRESULT {
            auto* request = reinterpret_cast<ResourceArgs*>(self)->request;
            ++request->refs;
            *out = reinterpret_cast<ICoreWebView2WebResourceRequest*>(request);
            return S_OK;
        };
        v->put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* self,
                             ICoreWebView2WebResourceResponse* response) -> HRESULT {
            reinterpret_cast<ResourceArgs*>(self)->response = reinterpret_cast<Response*>(response);
            return S_OK;
        };
        v->get_ResourceContext = [](ICoreWebView2WebResourceRequestedEventArgs*,
                                    COREWEBVIEW2_WEB_RESOURCE_CONTEXT* out) -> HRESULT {
            *out = COREWEBVIEW2_WEB_RESOURCE_CONTEXT_DOCUMENT;
            return S_OK;
        };
        return v;
    }();
    json line{{"event", "request"}, {"uri", uri}};
    if (!matches_filter(view, uri) || view.on_request == nullptr) {
        line["answered"] = false;  // the runtime would go to the network
        return line;
    }
    auto* request = make<Request>(vtbl_request, {&IID_ICoreWebView2WebResourceRequest});
    request->uri = uri;
    auto* args = make<ResourceArgs>(vtbl_args, {&IID_ICoreWebView2WebResourceRequestedEventArgs});
    args->request = request;
    view.on_request->lpVtbl->Invoke(
        view.on_request, reinterpret_cast<ICoreWebView2*>(&view),
        reinterpret_cast<ICoreWebView2WebResourceRequestedEventArgs*>(args));
    if (args->response == nullptr) {
        line["answered"] = false;
        return line;
    }
    const Response& r = *args->response;
    line["answered"] = true;
    line["status"] = r.status;
    line["content_type"] = header(r.headers, "Content-Type");
    line["csp"] = header(r.headers, "Content-Security-Policy");
    line["bytes"] = r.body.size();
    line["head"] = r.body.substr(0, 64);
    return line;
}

bool start_navigation(WebView& view, const std::string& uri) {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2NavigationStartingEventArgsVtbl>();
        v->get_Uri = [](ICoreWebView2NavigationStartingEventArgs* self, LPWSTR* out) -> HRESULT {
            *out = co_string(reinterpret_cast<NavigationArgs*>(self)->uri);
            return S_OK;
        };
        v->put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL cancel) -> HRESULT {
            reinterpret_cast<NavigationArgs*>(self)->cancel = cancel;
            return S_OK;
        };
        v->get_Cancel = [](ICoreWebView2NavigationStartingEventArgs* self, BOOL* out) -> HRESULT {
            *out = reinterpret_cast<NavigationArgs*>(self)->cancel;
            return S_OK;
        };
        v->get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs*,
                                    BOOL* out) -> HRESULT {
            *out = FALSE;
            return S_OK;
        };
        return v;
    }();
    auto* args = make<NavigationArgs>(vtbl, {&IID_ICoreWebView2NavigationStartingEventArgs});
    args->uri = uri;
    if (view.on_navigation != nullptr) {
        view.on_navigation->lpVtbl->Invoke(
            view.on_navigation, reinterpret_cast<ICoreWebView2*>(&view),
            reinterpret_cast<ICoreWebView2NavigationStartingEventArgs*>(args));
    }
    record({{"event", "navigation"}, {"uri", uri}, {"cancelled", args->cancel != FALSE}});
    if (args->cancel) return false;
    view.source = uri;
    record(request_resource(view, uri));
    return true;
}

void post_message(WebView& view, const std::string& source, const std::string& text) {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2WebMessageReceivedEventArgsVtbl>();
        v->get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* self, LPWSTR* out) -> HRESULT {
            *out = co_string(reinterpret_cast<MessageArgs*>(self)->source);
            return S_OK;
        };
        v->get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* self,
                                     LPWSTR* out) -> HRESULT {
            *out = co_string(reinterpret_cast<MessageArgs*>(self)->json_text);
            return S_OK;
        };
        return v;
    }();
    auto* args = make<MessageArgs>(vtbl, {&IID_ICoreWebView2WebMessageReceivedEventArgs});
    args->source = source;
    args->json_text = text;
    record({{"event", "message"}, {"source", source}, {"json", text}});
    if (view.on_message != nullptr) {
        view.on_message->lpVtbl->Invoke(
            view.on_message, reinterpret_cast<ICoreWebView2*>(&view),
            reinterpret_cast<ICoreWebView2WebMessageReceivedEventArgs*>(args));
    }
}

void open_window(WebView& view, const std::string& uri) {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2NewWindowRequestedEventArgsVtbl>();
        v->get_Uri = [](ICoreWebView2NewWindowRequestedEventArgs* self, LPWSTR* out) -> HRESULT {
            *out = co_string(reinterpret_cast<NewWindowArgs*>(self)->uri);
            return S_OK;
        };
        v->put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self,
                            BOOL handled) -> HRESULT {
            reinterpret_cast<NewWindowArgs*>(self)->handled = handled;
            return S_OK;
        };
        v->get_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* self, BOOL* out) -> HRESULT {
            *out = reinterpret_cast<NewWindowArgs*>(self)->handled;
            return S_OK;
        };
        return v;
    }();
    auto* args = make<NewWindowArgs>(vtbl, {&IID_ICoreWebView2NewWindowRequestedEventArgs});
    args->uri = uri;
    if (view.on_new_window != nullptr) {
        view.on_new_window->lpVtbl->Invoke(
            view.on_new_window, reinterpret_cast<ICoreWebView2*>(&view),
            reinterpret_cast<ICoreWebView2NewWindowRequestedEventArgs*>(args));
    }
    // Not handled, the runtime would open a WebView2 window of its own.
    record({{"event", "new_window"}, {"uri", uri}, {"handled", args->handled != FALSE}});
}

void fail_process(WebView& view, COREWEBVIEW2_PROCESS_FAILED_KIND kind) {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2ProcessFailedEventArgsVtbl>();
        v->get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* self,
                                      COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
            *out = reinterpret_cast<FailureArgs*>(self)->kind;
            return S_OK;
        };
        return v;
    }();
    auto* args = make<FailureArgs>(vtbl, {&IID_ICoreWebView2ProcessFailedEventArgs});
    args->kind = kind;
    record({{"event", "process_failed"}, {"kind", static_cast<int>(kind)}});
    if (view.on_failure != nullptr) {
        view.on_failure->lpVtbl->Invoke(
            view.on_failure, reinterpret_cast<ICoreWebView2*>(&view),
            reinterpret_cast<ICoreWebView2ProcessFailedEventArgs*>(args));
    }
}

// ---- the script -------------------------------------------------------------

std::deque<std::string> g_steps;

void CALLBACK next_step(HWND, UINT, UINT_PTR timer, DWORD);

void schedule(UINT delay_ms) { ::SetTimer(nullptr, 0, delay_ms, next_step); }

void CALLBACK next_step(HWND, UINT, UINT_PTR timer, DWORD) {
    ::KillTimer(nullptr, timer);
    if (g_steps.empty()) return;
    if (g_controller == nullptr) {  // the shell is making a new web view
        schedule(50);
        return;
    }
    const std::string step = g_steps.front();
    g_steps.pop_front();
    WebView& view = *g_controller->webview;
    std::istringstream words(step);
    std::string verb;
    words >> verb;
    std::string rest;
    std::getline(words, rest);
    if (!rest.empty() && rest.front() == ' ') rest.erase(0, 1);
    UINT delay = 0;
    if (verb == "request") {
        record(request_resource(view, rest));
    } else if (verb == "message") {
        const auto space = rest.find(' ');
        post_message(view, rest.substr(0, space),
                     space == std::string::npos ? "" : rest.substr(space + 1));
    } else if (verb == "navigate") {
        start_navigation(view, rest);
    } else if (verb == "newwindow") {
        open_window(view, rest);
    } else if (verb == "fail") {
        fail_process(view, rest == "browser"
                               ? COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED
                               : COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED);
    } else if (verb == "wait") {
        delay = static_cast<UINT>(std::strtoul(rest.c_str(), nullptr, 10));
    } else if (verb == "close") {
        record({{"event", "close"}});
        ::PostMessageW(g_controller->parent, WM_CLOSE, 0, 0);
    } else if (!verb.empty()) {
        record({{"event", "bad_step"}, {"step", step}});
    }
    schedule(delay);
}

// Once per process: a web view made anew (after a browser process failed)
// goes on with the same script.
void load_script() {
    static bool loaded = false;
    if (std::exchange(loaded, true)) return;
    const std::string path = env("KESTROVA_STANDIN_SCRIPT");
    if (path.empty()) return;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty() && line[0] != '#') g_steps.push_back(line);
    }
}

// ---- the runtime's objects -------------------------------------------------

Settings* make_settings() {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2Settings4Vtbl>();
#define KESTROVA_SETTING(name)                                                      \
    v->put_##name = [](ICoreWebView2Settings4*, BOOL value) -> HRESULT {            \
        record({{"event", "setting"}, {"name", #name}, {"value", value != FALSE}}); \
        return S_OK;                                                                \
    };
        KESTROVA_SETTING(IsScriptEnabled)
        KESTROVA_SETTING(IsWebMessageEnabled)
        KESTROVA_SETTING(AreDefaultScriptDialogsEnabled)
        KESTROVA_SETTING(IsStatusBarEnabled)
        KESTROVA_SETTING(AreDevToolsEnabled)
        KESTROVA_SETTING(AreDefaultContextMenusEnabled)
        KESTROVA_SETTING(AreHostObjectsAllowed)
        KESTROVA_SETTING(IsZoomControlEnabled)
        KESTROVA_SETTING(IsBuiltInErrorPageEnabled)
        KESTROVA_SETTING(AreBrowserAcceleratorKeysEnabled)
        KESTROVA_SETTING(IsPasswordAutosaveEnabled)
        KESTROVA_SETTING(IsGeneralAutofillEnabled)
#undef KESTROVA_SETTING
        return v;
    }();
    return make<Settings>(vtbl, {&IID_ICoreWebView2Settings, &IID_ICoreWebView2Settings2,
                                 &IID_ICoreWebView2Settings3, &IID_ICoreWebView2Settings4});
}

WebView* make_webview() {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2Vtbl>();
        v->get_Settings = [](ICoreWebView2* self, ICoreWebView2Settings** out) -> HRESULT {
            auto* view = reinterpret_cast<WebView*>(self);
            ++view->settings->refs;
            *out = reinterpret_cast<ICoreWebView2Settings*>(view->settings);
            return S_OK;
        };
        v->get_Source = [](ICoreWebView2* self, LPWSTR* out) -> HRESULT {
            *out = co_string(reinterpret_cast<WebView*>(self)->source);
            return S_OK;
        };
        v->Navigate = [](ICoreWebView2* self, LPCWSTR uri) -> HRESULT {
            auto* view = reinterpret_cast<WebView*>(self);
            record({{"event", "navigate"}, {"uri", narrow(uri)}});
            if (start_navigation(*view, narrow(uri)) && !view->loaded_once) {
                view->loaded_once = true;
                if (g_steps.empty()) {
                    load_script();
                    schedule(0);
                }
            }
            return S_OK;
        };
        v->AddScriptToExecuteOnDocumentCreated =
            [](ICoreWebView2*, LPCWSTR script,
               ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) -> HRESULT {
            record({{"event", "script"}, {"text", narrow(script)}});
            return S_OK;
        };
        v->AddWebResourceRequestedFilter =
            [](ICoreWebView2* self, LPCWSTR uri,
               COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
            reinterpret_cast<WebView*>(self)->filters.push_back(narrow(uri));
            record({{"event", "filter"},
                    {"uri", narrow(uri)},
                    {"context", static_cast<int>(context)}});
            return S_OK;
        };
        v->PostWebMessageAsJson = [](ICoreWebView2* self, LPCWSTR text) -> HRESULT {
            record({{"event", "posted"},
                    {"to", reinterpret_cast<WebView*>(self)->source},
                    {"json", json::parse(narrow(text), nullptr, false)}});
            return S_OK;
        };
#define KESTROVA_EVENT(name, field)                                                     \
    v->add_##name = [](ICoreWebView2* self, ICoreWebView2##name##EventHandler* handler, \
                       EventRegistrationToken* token) -> HRESULT {                      \
        auto* view = reinterpret_cast<WebView*>(self);                                  \
        handler->lpVtbl->AddRef(handler);                                               \
        view->field = handler;                                                          \
        if (token != nullptr) token->value = 1;                                         \
        record({{"event", "handler"}, {"name", #name}});                                \
        return S_OK;                                                                    \
    };
        KESTROVA_EVENT(WebMessageReceived, on_message)
        KESTROVA_EVENT(WebResourceRequested, on_request)
        KESTROVA_EVENT(NavigationStarting, on_navigation)
        KESTROVA_EVENT(NewWindowRequested, on_new_window)
        KESTROVA_EVENT(ProcessFailed, on_failure)
#undef KESTROVA_EVENT
        return v;
    }();
    auto* view = make<WebView>(vtbl, {&IID_ICoreWebView2});
    view->settings = make_settings();
    return view;
}

Controller* make_controller(HWND parent) {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2ControllerVtbl>();
        v->get_CoreWebView2 = [](ICoreWebView2Controller* self, ICoreWebView2** out) -> HRESULT {
            auto* view = reinterpret_cast<Controller*>(self)->webview;
            ++view->refs;
            *out = reinterpret_cast<ICoreWebView2*>(view);
            return S_OK;
        };
        v->put_Bounds = [](ICoreWebView2Controller*, RECT bounds) -> HRESULT {
            record({{"event", "bounds"},
                    {"width", bounds.right - bounds.left},
                    {"height", bounds.bottom - bounds.top}});
            return S_OK;
        };
        v->put_IsVisible = [](ICoreWebView2Controller*, BOOL) -> HRESULT { return S_OK; };
        v->MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON) -> HRESULT {
            return S_OK;
        };
        v->NotifyParentWindowPositionChanged = [](ICoreWebView2Controller*) -> HRESULT {
            return S_OK;
        };
        v->Close = [](ICoreWebView2Controller* self) -> HRESULT {
            auto* controller = reinterpret_cast<Controller*>(self);
            record({{"event", "controller_closed"}});
            if (g_controller == controller) g_controller = nullptr;
            return S_OK;
        };
        return v;
    }();
    auto* controller = make<Controller>(vtbl, {&IID_ICoreWebView2Controller});
    controller->parent = parent;
    controller->webview = make_webview();
    return controller;
}

// Completion handlers are called later, from the caller's message loop, as
// the runtime does.
template <typename Fn>
void later(Fn fn) {
    static std::deque<std::function<void()>> pending;
    pending.push_back(std::move(fn));
    ::SetTimer(nullptr, 0, 0, [](HWND, UINT, UINT_PTR timer, DWORD) {
        ::KillTimer(nullptr, timer);
        if (pending.empty()) return;
        auto fn = std::move(pending.front());
        pending.pop_front();
        fn();
    });
}

Environment* make_environment() {
    static const auto* vtbl = [] {
        auto* v = blank_vtable<ICoreWebView2EnvironmentVtbl>();
        v->CreateCoreWebView2Controller =
            [](ICoreWebView2Environment*, HWND parent,
               ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
            record({{"event", "create_controller"}});
            handler->lpVtbl->AddRef(handler);
            later([parent, handler] {
                g_controller = make_controller(parent);
                handler->lpVtbl->Invoke(handler, S_OK,
                                        reinterpret_cast<ICoreWebView2Controller*>(g_controller));
                handler->lpVtbl->Release(handler);
            });
            return S_OK;
        };
        v->CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status,
                                          LPCWSTR reason, LPCWSTR headers,
                                          ICoreWebView2WebResourceResponse** out) -> HRESULT {
            static const auto* response_vtbl = blank_vtable<ICoreWebView2WebResourceResponseVtbl>();
            auto* response = make<Response>(response_vtbl, {&IID_ICoreWebView2WebResourceResponse});
            response->status = status;
            response->reason = narrow(reason);
            response->headers = narrow(headers);
            response->body = read_stream(content);
            *out = reinterpret_cast<ICoreWebView2WebResourceResponse*>(response);
            return S_OK;
        };
        return v;
    }();
    return make<Environment>(vtbl, {&IID_ICoreWebView2Environment});
}

}  // namespace

extern "C" {

__declspec(dllexport) HRESULT STDAPICALLTYPE
    GetAvailableCoreWebView2BrowserVersionString(PCWSTR browser_folder, LPWSTR* version) {
    record({{"event", "version_asked"}, {"folder", narrow(browser_folder)}});
    std::string answer = env("KESTROVA_STANDIN_VERSION");
    if (answer.empty()) answer = "120.0.2210.91";
    if (answer == "none") {
        *version = nullptr;
        return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    }
    *version = co_string(answer);
    return S_OK;
}

__declspec(dllexport) HRESULT STDAPICALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    PCWSTR browser_folder, PCWSTR user_data_folder, ICoreWebView2EnvironmentOptions*,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    record({{"event", "create_environment"},
            {"browser_folder", narrow(browser_folder)},
            {"user_data_folder", narrow(user_data_folder)}});
    handler->lpVtbl->AddRef(handler);
    later([handler] {
        if (g_environment == nullptr) g_environment = make_environment();
        handler->lpVtbl->Invoke(handler, S_OK,
                                reinterpret_cast<ICoreWebView2Environment*>(g_environment));
        handler->lpVtbl->Release(handler);
    });
    return S_OK;
}

}  // extern "C"
