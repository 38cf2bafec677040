// The command table: one row per program command. A row is the whole
// registration; the dispatcher does decoding, error shaping and answering.
#include <algorithm>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "activity/activity.h"
#include "autostart/autostart.h"
#include "capture/capture.h"
#include "main/dispatcher.h"
#include "main/scheduler.h"
#include "opener/opener.h"
#include "probe/focus_services.h"
#include "probe/probe.h"
#include "secrets/secrets.h"
#include "sleep/sleep.h"
#include "tracker/tracker.h"

namespace kestrova::app {
namespace {

asio::awaitable<CommandResult> start_timer_body(CommandEnv& env, DecodedArgs args) {
    const tracker::SessionStart started =
        co_await tracker::start_session(env.state, args.optional_u64(0));
    // Input is counted from the first session on; the counter reads the flag itself.
    activity::session_started(env.state.shared()->is_tracking);
    // The sleep watch holds logind's delay inhibitor while the session runs;
    // a shutdown announced meanwhile closes the program the way the window's
    // close button does.
    shell::AppHandle* app = env.app.load();
    sleep::session_started(
        env.state.shared()->is_tracking,
        [app](const nlohmann::json& payload) { app->emit(sleep::kSystemSleepEvent, payload); },
        [app, gate = env.closing.load()] {
            if (gate != nullptr) app->post([gate] { gate->request(); });
        });
    // KWin without our window-list grant reports activations through a
    // script, loaded only while a session runs.
    probe::begin_focus_reports();
    ScreenshotScheduler::spawn(env.runtime, *env.app.load(), env.state.shared(),
                               started.base_interval_seconds, started.session, env.scheduler);
    co_return nullptr;
}

asio::awaitable<CommandResult> stop_timer_body(CommandEnv& env, DecodedArgs) {
    const std::uint64_t ran = co_await tracker::stop_timer(env.state);
    sleep::session_stopped();
    probe::end_focus_reports();
    co_return ran;
}

asio::awaitable<CommandResult> get_tracker_metrics_body(CommandEnv& env, DecodedArgs) {
    co_return tracker::to_json(co_await tracker::get_tracker_metrics(env.state));
}

CommandResult snapshot_interval_body(CommandEnv& env, const DecodedArgs&) {
    const auto counts = tracker::snapshot_interval(env.state);
    return CommandResult::array({counts[0], counts[1]});
}

// The page has ended its session for the coming sleep: the inhibitor may go.
CommandResult sleep_ready_body(CommandEnv&, const DecodedArgs&) {
    sleep::sleep_ready();
    return nullptr;
}

// The page has ended its session for the coming close: the program may end.
CommandResult close_ready_body(CommandEnv& env, const DecodedArgs&) {
    if (ClosingGate* gate = env.closing.load()) gate->page_ready();
    return nullptr;
}

// Answered when the capture is done: a desktop portal is asked off the main
// thread and may take tens of seconds; the page waits for the answer. The
// preview's width is asked in device pixels; anything wider than the
// capture gets the capture's width.
void take_screenshot_body(CommandEnv&, const DecodedArgs& args,
                          std::shared_ptr<shell::Responder> responder) {
    const std::uint64_t preview = args.optional_u64(1).value_or(0);
    capture::take_screenshot_then(
        args.boolean(0),
        [responder](capture::ScreenshotOutcome outcome) {
            if (auto* shot = std::get_if<capture::ScreenshotResult>(&outcome)) {
                responder->resolve(capture::to_json(*shot));
            } else {
                responder->reject(std::get<std::string>(std::move(outcome)));
            }
        },
        static_cast<std::uint32_t>(std::min<std::uint64_t>(preview, UINT32_MAX)));
}

CommandResult get_active_app_body(CommandEnv&, const DecodedArgs&) {
    return probe::to_json(probe::get_active_app());
}

CommandResult open_external_url_body(CommandEnv&, const DecodedArgs& args) {
    opener::open_external_url(args.text(0));
    return nullptr;
}

// What the user must do before the desktop tells the tracker the focused
// window (the settings panel's line), or null.
CommandResult get_focus_notice_body(CommandEnv&, const DecodedArgs&) {
    const std::string notice = probe::focus_notice();
    if (notice.empty()) return nullptr;
    return notice;
}

// Tasks: the Secret Service is reached over D-Bus and may take a while.
asio::awaitable<CommandResult> protect_secret_body(CommandEnv&, DecodedArgs args) {
    co_return secrets::protect_secret(args.text(0));
}

asio::awaitable<CommandResult> unprotect_secret_body(CommandEnv&, DecodedArgs args) {
    co_return secrets::unprotect_secret(args.text(0));
}

// Inline: a few small files in the user's configuration folder.
CommandResult get_launch_at_login_body(CommandEnv&, const DecodedArgs&) {
    return autostart::get_launch_at_login();
}

CommandResult set_launch_at_login_body(CommandEnv&, const DecodedArgs& args) {
    return autostart::set_launch_at_login(args.boolean(0));
}

}  // namespace

std::vector<CommandRow> command_table() {
    using enum ArgType;
    std::vector<CommandRow> rows = {
        {"start_timer", {{"intervalSeconds", unsigned64, false}}, true, start_timer_body},
        {"stop_timer", {}, false, stop_timer_body},
        {"get_tracker_metrics", {}, false, get_tracker_metrics_body},
        {"snapshot_interval", {}, false, snapshot_interval_body},
        {"sleep_ready", {}, false, sleep_ready_body},
        {"close_ready", {}, false, close_ready_body},
        {"take_screenshot", {{"shouldBlur", boolean, true}, {"previewWidth", unsigned64, false}}, false,
         take_screenshot_body},
        {"get_active_app", {}, false, get_active_app_body},
        {"get_focus_notice", {}, false, get_focus_notice_body},
        {"open_external_url", {{"url", text, true}}, false, open_external_url_body},
        {"protect_secret", {{"value", text, true}}, false, protect_secret_body},
        {"unprotect_secret", {{"value", text, true}}, false, unprotect_secret_body},
        {"get_launch_at_login", {}, false, get_launch_at_login_body},
        {"set_launch_at_login", {{"enabled", boolean, true}}, false, set_launch_at_login_body},
    };
    return rows;
}

}  // namespace kestrova::app
