#include "main/dispatcher.h"

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "common/command_error.h"

namespace kestrova::app {
namespace {

// Decodes the sent arguments and checks the injected ones. On failure the
// invocation has been answered and nullopt comes back.
std::optional<DecodedArgs> prepare(const CommandRow& row, CommandEnv& env,
                                   const shell::Invocation& invocation) {
    auto decoded = decode_arguments(row.name, row.params, invocation.args, invocation.raw_bytes);
    if (auto* error = std::get_if<ArgumentError>(&decoded)) {
        invocation.responder->reject(error->message);
        return std::nullopt;
    }
    if (row.needs_app && env.app.load() == nullptr) {
        invocation.responder->reject("command " + std::string(row.name) +
                                     " needs the application handle, which is not managed yet");
        return std::nullopt;
    }
    return std::get<DecodedArgs>(std::move(decoded));
}

void answer_failure(shell::Responder& responder, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const CommandError& e) {
        responder.reject(e.what());
    } catch (const std::exception& e) {
        responder.reject(e.what());
    } catch (...) {
        responder.reject("command failed");
    }
}

asio::awaitable<void> run_task(const CommandRow* row, CommandEnv* env,
                               shell::Invocation invocation) {
    std::optional<DecodedArgs> args = prepare(*row, *env, invocation);
    if (!args) co_return;
    std::exception_ptr failure;
    try {
        CommandResult result = co_await std::get<TaskBody>(row->body)(*env, std::move(*args));
        invocation.responder->resolve(std::move(result));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) answer_failure(*invocation.responder, failure);
}

}  // namespace

CommandDispatcher::CommandDispatcher(tracker::AppContext& state, asio::any_io_executor runtime,
                                     SchedulerEnvironment scheduler, std::vector<CommandRow> table)
    : env_{state, std::move(runtime), std::move(scheduler)}, table_(std::move(table)) {}

const CommandRow* CommandDispatcher::find(std::string_view name) const {
    for (const CommandRow& row : table_) {
        if (row.name == name) return &row;
    }
    return nullptr;
}

bool CommandDispatcher::dispatch(shell::Invocation&& invocation) {
    const CommandRow* row = find(invocation.command);
    if (row == nullptr) return false;

    if (std::holds_alternative<TaskBody>(row->body)) {
        // Detached: nobody waits for the task; it answers from the runtime.
        asio::co_spawn(env_.runtime, run_task(row, &env_, std::move(invocation)), asio::detached);
        return true;
    }

    std::optional<DecodedArgs> args = prepare(*row, env_, invocation);
    if (!args) return true;
    try {
        if (const auto* later = std::get_if<LaterBody>(&row->body)) {
            (*later)(env_, *args, invocation.responder);
        } else {
            invocation.responder->resolve(std::get<InlineBody>(row->body)(env_, *args));
        }
    } catch (...) {
        answer_failure(*invocation.responder, std::current_exception());
    }
    return true;
}

}  // namespace kestrova::app
