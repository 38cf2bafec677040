// CommandDispatcher: the program's side of the command bridge. The shell
// hands it every invocation that is not one of its built-in commands; the
// dispatcher looks the name up in its table (exact, byte for byte), decodes
// the arguments, supplies the injected parameters and answers exactly once.
//
// A row is the whole registration of a command: its name, its parameters
// (the decoder), whether it needs the application handle, and its body; the
// body's kind says how it runs:
//   inline: on the delivering (main) thread, to completion, in arrival order;
//   task:   as a detached coroutine on the async runtime, answered from there;
//   later:  starts on the main thread like an inline body and keeps the
//           responder, answering when its work is done (on any thread); for
//           work that needs the main thread to begin but must not hold it.
// Bodies report failure by throwing kestrova::CommandError; its text is the
// answer. Unknown names are not answered here: dispatch() returns false and
// the shell rejects with its not-found text.
#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>
#include <vector>

#include "main/arguments.h"
#include "main/closing.h"
#include "main/scheduler.h"
#include "shell/shell.h"
#include "tracker/tracker.h"

namespace kestrova::app {

// The injected parameters and the services that bodies may use.
struct CommandEnv {
    tracker::AppContext& state;
    asio::any_io_executor runtime;
    SchedulerEnvironment scheduler;
    // Set once the shell has a window (see CommandDispatcher::attach_app).
    std::atomic<shell::AppHandle*> app{nullptr};
    // The program's closing gate, used on the main thread only; none in
    // tests that run commands without a program around them.
    std::atomic<ClosingGate*> closing{nullptr};
};

using CommandResult = nlohmann::ordered_json;
using InlineBody = CommandResult (*)(CommandEnv&, const DecodedArgs&);
using TaskBody = asio::awaitable<CommandResult> (*)(CommandEnv&, DecodedArgs);
// Answers through the responder, exactly once (the responder rejects a call
// it was dropped without answering); what it throws is answered at once.
using LaterBody = void (*)(CommandEnv&, const DecodedArgs&, std::shared_ptr<shell::Responder>);

struct CommandRow {
    std::string_view name;
    std::vector<ParamSpec> params;
    bool needs_app = false;
    std::variant<InlineBody, TaskBody, LaterBody> body;
};

// The program's commands (defined in commands.cpp).
std::vector<CommandRow> command_table();

class CommandDispatcher {
  public:
    // `state` and everything reachable from `runtime` must outlive the
    // dispatcher and every task it spawned.
    CommandDispatcher(tracker::AppContext& state, asio::any_io_executor runtime,
                      SchedulerEnvironment scheduler = {},
                      std::vector<CommandRow> table = command_table());
    CommandDispatcher(const CommandDispatcher&) = delete;
    CommandDispatcher& operator=(const CommandDispatcher&) = delete;

    // Makes the application handle available to commands that inject it.
    void attach_app(shell::AppHandle& app) { env_.app.store(&app); }
    // Makes the closing gate available to close_ready and to the sleep
    // watch's shutdown request. Before the window loads.
    void attach_closing(ClosingGate& gate) { env_.closing.store(&gate); }

    // The shell's CommandHandler. Main thread. Returns false for a name that
    // is not in the table (the invocation is left unanswered for the shell).
    bool dispatch(shell::Invocation&& invocation);

    shell::CommandHandler handler() {
        return [this](shell::Invocation&& invocation) { return dispatch(std::move(invocation)); };
    }

  private:
    const CommandRow* find(std::string_view name) const;

    CommandEnv env_;
    std::vector<CommandRow> table_;
};

}  // namespace kestrova::app
