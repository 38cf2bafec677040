// Entry routine of the tracker: instance directory as working directory,
// the single-instance guard, the one AppContext, the command dispatcher, the
// shell's configuration (built on an 8 MiB thread) and the shell's event
// loop on the main thread.
//
// Exit codes: 0 for a normal end and for a second launch; 101 for a fatal
// start-up error. Messages go to standard error behind "[Corvane OS]".
#include <sys/stat.h>

#include <algorithm>
#include <asio/thread_pool.hpp>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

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
        exit_code =
            shell::run(std::move(shell_context), dispatcher.handler(), [&](shell::AppHandle& app) {
                dispatcher.attach_app(app);
                present.attach(app);
            });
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

int main() {
    app::prepare_process();
    return run_tracker();
}
