// Test driver for the application shell: runs the real shell (window, web
// view, embedded interface, bridge) with a handful of test commands instead
// of the tracker's dispatcher. The end-to-end transport tests drive it
// through WebDriver (e2e/tests/shellTransport.test.ts). Not a product binary.
//
// Commands (arguments as a JSON object):
//   echo {..}                resolves {"args": <args>, "raw": <raw_bytes>}
//   on_main_thread           resolves true when the handler ran on the main thread
//   later {ms, value}        resolves value from a worker thread after ms
//   fail {message}           rejects with message
//   drop                     keeps no responder: the shell rejects the call
//   drop_later {ms}          a worker thread drops the responder after ms
//   answer_twice             resolves "first", then resolves and rejects again
//   emit {event, payload}    resolves emit()'s result (false for a bad name)
//   emit_later {event, payload, ms}  emits from a worker thread, resolves at once
//   ordered                  resolves an object whose keys are not sorted
// Any other name is not handled (the shell's not-found rejection).
//
// With KESTROVA_DRIVER_FOREIGN_MAIN_FRAME=1 the window may show pages of other
// origins, so tests can check what such a page gets from the shell; with
// KESTROVA_DRIVER_MESSAGE_KEY=<letters and digits> the bridge uses that key,
// so a foreign page can send a call that only the origin rule refuses.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "shell/context.h"
#include "shell/shell.h"

using kestrova::shell::AppHandle;
using kestrova::shell::Invocation;
using nlohmann::json;

namespace {

AppHandle* g_app = nullptr;
std::thread::id g_main_thread;

void after(int ms, std::function<void()> fn) {
    std::thread([ms, fn = std::move(fn)] {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        fn();
    }).detach();
}

bool handle(Invocation&& inv) {
    const json& a = inv.args;
    auto responder = inv.responder;
    const std::string& c = inv.command;
    if (c == "echo") {
        responder->resolve(json{{"args", a}, {"raw", inv.raw_bytes}});
    } else if (c == "on_main_thread") {
        responder->resolve(std::this_thread::get_id() == g_main_thread);
    } else if (c == "later") {
        after(a.value("ms", 0),
              [responder, v = a.value("value", json())] { responder->resolve(v); });
    } else if (c == "fail") {
        responder->reject(a.value("message", std::string("failed")));
    } else if (c == "drop") {
        // The local copy and the invocation's go out of scope unanswered.
    } else if (c == "drop_later") {
        after(a.value("ms", 0), [responder]() mutable { responder.reset(); });
    } else if (c == "answer_twice") {
        responder->resolve("first");
        responder->resolve("second");
        responder->reject("third");
    } else if (c == "emit") {
        responder->resolve(
            g_app->emit(a.value("event", std::string()), a.value("payload", json())));
    } else if (c == "emit_later") {
        after(a.value("ms", 0), [e = a.value("event", std::string()),
                                 p = a.value("payload", json())] { g_app->emit(e, p); });
        responder->resolve(nullptr);
    } else if (c == "ordered") {
        nlohmann::ordered_json o;
        o["zeta"] = 1;
        o["alpha"] = 2;
        o["mid"] = 3;
        responder->resolve(o);
    } else {
        return false;
    }
    return true;
}

}  // namespace

int main() {
    g_main_thread = std::this_thread::get_id();
    try {
        auto context = kestrova::shell::generate_context();
        const char* foreign = std::getenv("KESTROVA_DRIVER_FOREIGN_MAIN_FRAME");
        if (foreign != nullptr && std::string_view(foreign) == "1") {
            context->refuse_foreign_main_frame = false;
        }
        if (const char* key = std::getenv("KESTROVA_DRIVER_MESSAGE_KEY"))
            context->message_key = key;
        return kestrova::shell::run(std::move(context), handle,
                                    [](AppHandle& app) { g_app = &app; });
    } catch (const std::exception& e) {
        std::fprintf(stderr, "shell_driver: %s\n", e.what());
        return 101;
    }
}
