// Application shell: the one window, its web view, the embedded interface
// files, the bridge transport and the event channel. Platform-neutral
// contract; the GTK + WebKitGTK implementation lives in *_gtk.cpp files.
//
// Threads: run() is called on the process's main thread and returns when the
// window has been closed. Invocations reach the CommandHandler on the main
// thread, in arrival order. Responder, AppHandle::emit and AppHandle::post may
// be called from any thread: they marshal onto the main thread.
#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace kestrova::shell {
struct Context;
}  // namespace kestrova::shell

// Context stays opaque to callers; its deleter lives with its definition, so
// std::unique_ptr<Context> can be held and destroyed where it is incomplete.
template <>
struct std::default_delete<kestrova::shell::Context> {
    void operator()(kestrova::shell::Context* context) const;
};

namespace kestrova::shell {

// One-shot answer to one invocation. The first call settles the page's
// promise; later calls are ignored. If a Responder is destroyed without having
// answered, the call is rejected with "command ended without an answer", so
// every invocation is answered exactly once.
// Results are ordered_json so that records keep their documented key order on
// the wire (nlohmann::json sorts object keys); plain json converts implicitly.
class Responder {
  public:
    virtual ~Responder() = default;
    virtual void resolve(nlohmann::ordered_json value) = 0;
    virtual void reject(std::string message) = 0;
};

struct Invocation {
    std::string command;
    // The named arguments: a JSON object (possibly empty). When the page sent
    // raw bytes instead of an object, args is null and raw_bytes is true.
    nlohmann::json args = nlohmann::json::object();
    bool raw_bytes = false;
    std::shared_ptr<Responder> responder;
};

// Returns false when the command is not one of the program's: the shell then
// rejects the call with its not-found text, which names the command.
using CommandHandler = std::function<bool(Invocation&&)>;

// Handle through which command bodies and tasks reach the shell.
class AppHandle {
  public:
    virtual ~AppHandle() = default;
    // Delivers payload to every listener of `event` in the page. Event names
    // may contain only letters, digits and "-", "/", ":", "_"; other names
    // are refused (returns false).
    virtual bool emit(std::string_view event, const nlohmann::json& payload) = 0;
    // Runs fn on the main thread, after the current dispatch.
    virtual void post(std::function<void()> fn) = 0;
    // Brings the main window to the front (used when a second launch asks).
    // `activation_token` is the token that the desktop's launcher gave the
    // second launch (XDG_ACTIVATION_TOKEN), or empty; a Wayland compositor
    // focuses a window only for a valid token.
    virtual void present_main_window(const std::string& activation_token) = 0;
    void present_main_window() { present_main_window(std::string()); }
    // Closes the main window and ends the event loop: run() returns 0. Any
    // thread; does nothing once the window is gone.
    virtual void quit() = 0;
};

// Asked on the main thread when the user closes the window or the process is
// told to end (SIGTERM or SIGHUP from the session, SIGINT from a terminal).
// The window is hidden at once and stays open, out of sight, until the
// handler (now or later) calls AppHandle::quit(). An empty handler ends the
// program at once. A WebDriver session that closes its browsing context
// ends it at once either way.
using CloseHandler = std::function<void()>;

// The end of a login session sends SIGTERM to every process of it at once,
// the web view's own helper processes too, which would end before the page
// could stop its session. Holds the signals that ask the program to end
// (SIGTERM, SIGHUP, SIGINT) back in every thread and in every process
// started from here on; the helpers then live until this process ends (they
// end with their connection to it), and run() receives the signals itself
// and hands them to the CloseHandler.
// Call first in main(), before any thread exists.
void hold_end_signals();

// The configuration context: identity, window values, embedded files and the
// window icon. Built once at start-up (on the 8 MiB thread) by
// generate_context(); throws std::runtime_error if it cannot be built.
struct Context;
std::unique_ptr<Context> generate_context();

// Creates the main window from the context, loads the interface and runs the
// event loop. `on_started` runs on the main thread once the window exists,
// with the handle. The handle stays valid for the rest of the process (tasks
// may still hold it while the process ends); once run() has returned, its
// calls do nothing. Returns the loop's exit code (0 when the user closed the
// window); throws std::runtime_error when the application cannot be built
// (for example when no X display can be opened).
int run(std::unique_ptr<Context> context, CommandHandler handler,
        std::function<void(AppHandle&)> on_started, CloseHandler on_close = {});

}  // namespace kestrova::shell
