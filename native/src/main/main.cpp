// Entry routine of the tracker: --help and --version, instance directory as
// working directory, the single-instance guard, the one AppContext, the
// command dispatcher, the shell's configuration (built on an 8 MiB thread)
// and the shell's event loop on the main thread, ended through the closing
// gate (main/closing.h).
//
// Exit codes: 0 for a normal end, for a second launch and after --help or
// --version; 101 for a fatal start-up error. Messages go to standard error
// behind "[Corvane OS]".
#include <algorithm>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "main/closing.h"
#include "main/command_line.h"
#include "main/dispatcher.h"
#include "main/process_setup.h"
#include "main/startup.h"
#include "probe/focus_services.h"
#include "shell/shell.h"
#include "tracker/tracker.h"

namespace {

using namespace kestrova;

constexpr int kFatalExitCode = 101;

void print_error_line(const std::string& text) {
    const std::string line = "[Corvane OS] " + text + "\n";
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

// Ends the process at once: the runtime's threads may be running, so no
// static destructors are run under them.
[[noreturn]] void fatal(const std::string& text) {
    print_error_line(text);
    std::fflush(stdout);
    std::_Exit(kFatalExitCode);
}

// Brings the window forward on request, also when a request arrives before
// the window exists (it is then done as soon as the window does).
class PresentRequests {
  public:
    // `activation_token`: the one the second launch was given, or empty.
    void request(const std::string& activation_token) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            token_ = activation_token;
        }
        pending_.store(true);
        flush();
    }
    void attach(shell::AppHandle& app) {
        app_.store(&app);
        flush();
    }

  private:
    void flush() {
        shell::AppHandle* app = app_.load();
        if (app != nullptr && pending_.exchange(false)) {
            std::string token;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                token = std::exchange(token_, std::string());
            }
            app->post([app, token] { app->present_main_window(token); });
        }
    }
    std::atomic<shell::AppHandle*> app_{nullptr};
    std::atomic<bool> pending_{false};
    std::mutex mutex_;
    std::string token_;
};

// The closing gate's side of the program: the event to the page, the
// deadline on the runtime (answered on the main thread) and the end of the
// event loop. Used on the main thread once the window exists.
class ClosingOnMain final : public app::ClosingPort {
  public:
    explicit ClosingOnMain(asio::any_io_executor runtime) : runtime_(std::move(runtime)) {}
    void attach(shell::AppHandle& app, app::ClosingGate& gate) {
        app_ = &app;
        gate_ = &gate;
    }

    void emit_closing() override {
        print_error_line("Ending the running work session before the tracker closes.");
        app_->emit(app::kAppClosingEvent, nullptr);
    }
    void arm_deadline() override {
        auto timer = std::make_shared<asio::steady_timer>(runtime_, app::kCloseDeadline);
        timer->async_wait([timer, app = app_, gate = gate_](const std::error_code& error) {
            if (error) return;
            app->post([gate] {
                if (!gate->waiting()) return;
                print_error_line("The window did not end its session in time; closing anyway.");
                gate->deadline_passed();
            });
        });
    }
    void end() override { app_->quit(); }

  private:
    asio::any_io_executor runtime_;
    shell::AppHandle* app_ = nullptr;
    app::ClosingGate* gate_ = nullptr;
};

int run_tracker() {
    app::enter_working_directory();
    const std::string lock_path = app::instance_lock_path();

    app::GuardResult guard =
        app::create_instance_lock(lock_path, app::guard_scope_from_environment());
    switch (guard.outcome) {
        case app::GuardOutcome::already_running:
            print_error_line("Tracker is already running. Bringing the existing window forward.");
            // A Wayland launcher's token lets the running window take the focus.
            app::activate_running_instance(guard.running, app::take_activation_token());
            return 0;
        case app::GuardOutcome::failed:
            print_error_line("Could not create instance lock (" + guard.error +
                             "). Continuing without it.");
            break;
        case app::GuardOutcome::acquired:
            break;
    }
    // Held until this routine returns; the kernel frees it if the process dies.
    app::InstanceLock instance_lock = std::move(guard.lock);

    tracker::AppContext context;
    asio::thread_pool runtime(std::max(2u, std::thread::hardware_concurrency()));
    app::CommandDispatcher dispatcher(context, runtime.get_executor());
    ClosingOnMain closing_port(runtime.get_executor());
    app::ClosingGate closing(closing_port, context.shared()->is_tracking);
    dispatcher.attach_closing(closing);

    PresentRequests present;
    app::serve_activation_requests(instance_lock, runtime.get_executor(),
                                   [&present](const app::ActivationRequest& request) {
                                       present.request(request.activation_token);
                                   });

    std::unique_ptr<shell::Context> shell_context;
    std::string failure;
    switch (app::run_on_large_stack([&] { shell_context = shell::generate_context(); }, failure)) {
        case app::LargeStackOutcome::no_thread:
            fatal("unable to create thread with 8MiB stack");
        case app::LargeStackOutcome::failed:
            fatal("the generated configuration context failed during creation: " + failure);
        case app::LargeStackOutcome::finished:
            break;
    }

    // The desktop's focus services need a session-bus name of ours, and
    // GNOME Shell is asked to enable our extension, before the first probe.
    probe::start_focus_services();

    int exit_code = 0;
    try {
        exit_code = shell::run(
            std::move(shell_context), dispatcher.handler(),
            [&](shell::AppHandle& app) {
                closing_port.attach(app, closing);
                dispatcher.attach_app(app);
                present.attach(app);
            },
            [&closing] { closing.request(); });
    } catch (const std::exception& e) {
        fatal(std::string("error while running the application: ") + e.what());
    }
    probe::stop_focus_services();
    // Sleeping scheduler tasks and the activation service never finish on
    // their own; the process is ending, so they are dropped.
    runtime.stop();
    runtime.join();
    return exit_code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> words(argv + std::min(argc, 1), argv + argc);
    switch (app::command_line_action(words)) {
        case app::CommandLineAction::help:
            std::fputs(app::usage_text().c_str(), stdout);
            return 0;
        case app::CommandLineAction::version:
            std::fputs(app::version_text().c_str(), stdout);
            return 0;
        case app::CommandLineAction::run:
            break;
    }
    app::prepare_process();
    // Before any thread exists: every thread and every helper process of
    // the web view inherit it (see shell.h).
    shell::hold_end_signals();
    return run_tracker();
}
