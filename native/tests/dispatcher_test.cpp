// CommandDispatcher: the program's command table driven through a recording
// responder and application handle, with the async runtime run by the test.
// Covers name matching, argument decoding, injected parameters, the inline
// and task modes, error shaping and "exactly one answer".
#include "main/dispatcher.h"

#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/command_error.h"
#include "scheduler_fakes.h"
#include "tracker_fakes.h"

namespace kestrova::app {
namespace {

// These tests run without a display, where the input counter reports that
// it cannot count once a start has created it: the metrics then end with
// "input_counted":false (tracker_test covers that key). The rest of the
// record is compared exactly.
std::string without_input_flag(std::string text) {
    const std::string flag = R"(,"input_counted":false})";
    if (text.size() >= flag.size() &&
        text.compare(text.size() - flag.size(), flag.size(), flag) == 0) {
        text.replace(text.size() - flag.size(), flag.size(), "}");
    }
    return text;
}

using nlohmann::json;
using testing::ManualMonotonicClock;
using testing::ManualSleeper;
using testing::ManualWallClock;
using testing::RecordingAppHandle;

class RecordingResponder final : public shell::Responder {
  public:
    void resolve(nlohmann::ordered_json value) override { answers.push_back({true, value.dump()}); }
    void reject(std::string message) override { answers.push_back({false, std::move(message)}); }

    struct Answer {
        bool ok;
        std::string text;  // the JSON of a result, or the error text
    };
    std::vector<Answer> answers;
};

// Everything one dispatcher needs, with time and the runtime in the test's
// hands. The runtime is an io_context that only runs when the test polls it.
struct Bench {
    std::shared_ptr<ManualMonotonicClock> clock = std::make_shared<ManualMonotonicClock>();
    tracker::AppContext context{clock};
    asio::io_context runtime;
    std::shared_ptr<ManualSleeper> sleeper = std::make_shared<ManualSleeper>();
    std::vector<std::string> lines;
    RecordingAppHandle app;
    std::unique_ptr<CommandDispatcher> dispatcher;

    explicit Bench(std::optional<std::vector<CommandRow>> table = std::nullopt) {
        SchedulerEnvironment env;
        env.wall_clock = std::make_shared<ManualWallClock>();
        env.sleeper = sleeper;
        env.print_line = [this](std::string_view line) { lines.emplace_back(line); };
        dispatcher =
            table ? std::make_unique<CommandDispatcher>(context, runtime.get_executor(), env,
                                                        std::move(*table))
                  : std::make_unique<CommandDispatcher>(context, runtime.get_executor(), env);
        dispatcher->attach_app(app);
    }

    struct Outcome {
        bool handled;
        std::vector<RecordingResponder::Answer> answers;
    };

    Outcome call(const std::string& command, json args, bool raw_bytes = false) {
        auto responder = std::make_shared<RecordingResponder>();
        shell::Invocation inv{command, std::move(args), raw_bytes, responder};
        if (raw_bytes) inv.args = nullptr;
        const bool handled = dispatcher->dispatch(std::move(inv));
        runtime.restart();
        runtime.poll();
        return {handled, responder->answers};
    }

    bool tracking() const { return context.shared()->is_tracking->load(); }
};

// ---- names: exact, case-sensitive, byte for byte ----------------------------
// Each of these is a near miss of a real command; none may start a session.
const char* const kNotCommands[] = {
    "Start_timer",
    "START_TIMER",
    "start_timer ",
    " start_timer",
    "startTimer",
    "StartTimer",
    "start-timer",
    "stop_Timer",
    "getTrackerMetrics",
    "snapshotInterval",
    "",
    "start_timer\n",
};

TEST(Dispatcher, NearMissNamesAreNotFoundAndChangeNothing) {
    for (const char* name : kNotCommands) {
        SCOPED_TRACE(std::string("name '") + name + "'");
        Bench bench;
        auto out = bench.call(name, json{{"intervalSeconds", 60}});
        EXPECT_FALSE(out.handled);
        EXPECT_TRUE(out.answers.empty()) << "the shell answers not-found, not the dispatcher";
        EXPECT_FALSE(bench.tracking());
        EXPECT_TRUE(bench.sleeper->requests.empty()) << "no scheduler task";
    }
    // A name with an embedded NUL is not the name it starts with.
    Bench bench;
    EXPECT_FALSE(bench.call(std::string("stop_timer\0x", 12), json::object()).handled);
}

// ---- start_timer's argument ---------------------------------------------------
struct StartCase {
    const char* name;
    std::string args_json;  // parsed as the shell parses the page's message
    bool raw_bytes;
    std::optional<std::uint64_t> base_interval;  // nullopt: rejected
    const char* error_part;                      // a piece of the rejection text
};

// The numbers in these texts are exactly as the page would send them;
// 18446744073709551616 is 2^64, one past the largest unsigned 64-bit value.
const StartCase kStartCases[] = {
    {"missing", "{}", false, 180, nullptr},
    {"null", R"({"intervalSeconds":null})", false, 180, nullptr},
    {"zero", R"({"intervalSeconds":0})", false, 10, nullptr},
    {"five", R"({"intervalSeconds":5})", false, 10, nullptr},
    {"600", R"({"intervalSeconds":600})", false, 600, nullptr},
    {"2^64-1", R"({"intervalSeconds":18446744073709551615})", false, 18446744073709551615ull,
     nullptr},
    {"extra keys including state and app",
     R"({"intervalSeconds":30,"state":{"is_tracking":false},"app":"x","other":[1]})", false, 30,
     nullptr},
    {"negative", R"({"intervalSeconds":-1})", false, std::nullopt, "intervalSeconds"},
    {"fractional", R"({"intervalSeconds":2.5})", false, std::nullopt, "floating point"},
    {"whole number written as float", R"({"intervalSeconds":5.0})", false, std::nullopt,
     "intervalSeconds"},
    {"number as text", R"({"intervalSeconds":"5"})", false, std::nullopt, "string"},
    {"2^64", R"({"intervalSeconds":18446744073709551616})", false, std::nullopt, "intervalSeconds"},
    {"boolean", R"({"intervalSeconds":true})", false, std::nullopt, "boolean"},
    {"array", R"({"intervalSeconds":[5]})", false, std::nullopt, "start_timer"},
    {"raw bytes", "null", true, std::nullopt, "raw bytes"},
};

TEST(Dispatcher, StartTimerArgumentTable) {
    for (const auto& c : kStartCases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        auto out = bench.call("start_timer", json::parse(c.args_json), c.raw_bytes);
        EXPECT_TRUE(out.handled);
        ASSERT_EQ(out.answers.size(), 1u) << "exactly one answer";
        if (c.base_interval) {
            EXPECT_TRUE(out.answers[0].ok) << out.answers[0].text;
            EXPECT_EQ(out.answers[0].text, "null");
            EXPECT_TRUE(bench.tracking());
            // One scheduler task, asleep for its first 2 s; after them it
            // prints its base interval.
            ASSERT_EQ(bench.sleeper->requests.size(), 1u);
            bench.sleeper->advance(std::chrono::seconds(2));
            bench.runtime.restart();
            bench.runtime.poll();
            ASSERT_EQ(bench.lines.size(), 1u);
            EXPECT_NE(bench.lines[0].find("(base interval: " + std::to_string(*c.base_interval) +
                                          "s)..."),
                      std::string::npos)
                << bench.lines[0];
        } else {
            EXPECT_FALSE(out.answers[0].ok);
            EXPECT_NE(out.answers[0].text.find(c.error_part), std::string::npos)
                << out.answers[0].text;
            EXPECT_NE(out.answers[0].text.find("start_timer"), std::string::npos)
                << "names the command: " << out.answers[0].text;
            // Rejected before the first step: nothing changed.
            EXPECT_FALSE(bench.tracking());
            EXPECT_TRUE(bench.sleeper->requests.empty());
            auto metrics = bench.call("get_tracker_metrics", json::object());
            EXPECT_EQ(without_input_flag(metrics.answers.at(0).text),
                      R"({"is_tracking":false,"elapsed_seconds":0,"idle_seconds":0,)"
                      R"("mouse_events_count":0,"keyboard_events_count":0,"activity_score":0})");
        }
    }
}

TEST(Dispatcher, RejectedStartLeavesARunningSessionAlone) {
    Bench bench;
    bench.call("start_timer", json{{"intervalSeconds", 60}});
    bench.clock->advance(std::chrono::seconds(40));
    auto rejected = bench.call("start_timer", json{{"intervalSeconds", -1}});
    ASSERT_EQ(rejected.answers.size(), 1u);
    EXPECT_FALSE(rejected.answers[0].ok);
    EXPECT_EQ(bench.sleeper->requests.size(), 1u) << "no second scheduler";
    auto stopped = bench.call("stop_timer", json::object());
    EXPECT_EQ(stopped.answers.at(0).text, "40") << "the clock was not restarted";
}

// ---- commands without arguments ignore whatever is sent -----------------------
TEST(Dispatcher, ArgumentlessCommandsIgnoreArguments) {
    const struct {
        const char* name;
        json args;
        bool raw;
    } sends[] = {{"empty", json::object(), false},
                 {"extra keys", json{{"state", 1}, {"app", 2}, {"intervalSeconds", "x"}}, false},
                 {"raw bytes", nullptr, true}};
    for (const auto& s : sends) {
        SCOPED_TRACE(s.name);
        Bench bench;
        bench.call("start_timer", json::object());
        bench.clock->advance(std::chrono::milliseconds(2600));
        auto metrics = bench.call("get_tracker_metrics", s.args, s.raw);
        ASSERT_EQ(metrics.answers.size(), 1u);
        EXPECT_EQ(without_input_flag(metrics.answers[0].text),
                  R"({"is_tracking":true,"elapsed_seconds":2,"idle_seconds":0,)"
                  R"("mouse_events_count":0,"keyboard_events_count":0,"activity_score":0})");
        auto snapshot = bench.call("snapshot_interval", s.args, s.raw);
        ASSERT_EQ(snapshot.answers.size(), 1u);
        EXPECT_EQ(snapshot.answers[0].text, "[0,0]");
        auto stopped = bench.call("stop_timer", s.args, s.raw);
        ASSERT_EQ(stopped.answers.size(), 1u);
        EXPECT_EQ(stopped.answers[0].text, "2");
        EXPECT_FALSE(bench.tracking());
    }
}

// ---- inline versus task --------------------------------------------------------
TEST(Dispatcher, InlineAnswersAtOnceTasksAnswerFromTheRuntime) {
    Bench bench;
    auto inline_responder = std::make_shared<RecordingResponder>();
    auto task_responder = std::make_shared<RecordingResponder>();
    ASSERT_TRUE(
        bench.dispatcher->dispatch({"snapshot_interval", json::object(), false, inline_responder}));
    EXPECT_EQ(inline_responder->answers.size(), 1u) << "inline: answered before dispatch returns";

    ASSERT_TRUE(bench.dispatcher->dispatch({"stop_timer", json::object(), false, task_responder}));
    EXPECT_TRUE(task_responder->answers.empty()) << "task: dispatch returns before it runs";
    bench.runtime.poll();
    ASSERT_EQ(task_responder->answers.size(), 1u);
    EXPECT_EQ(task_responder->answers[0].text, "0");
}

TEST(Dispatcher, TwoQuickStartsBothRunAndSpawnTwoSchedulers) {
    Bench bench;
    auto a = std::make_shared<RecordingResponder>();
    auto b = std::make_shared<RecordingResponder>();
    bench.dispatcher->dispatch({"start_timer", json{{"intervalSeconds", 20}}, false, a});
    bench.dispatcher->dispatch({"start_timer", json{{"intervalSeconds", 40}}, false, b});
    bench.runtime.poll();
    EXPECT_EQ(a->answers.size(), 1u);
    EXPECT_EQ(b->answers.size(), 1u);
    EXPECT_EQ(bench.sleeper->requests.size(), 2u);
}

TEST(Dispatcher, StartWithoutAnApplicationHandleIsRejected) {
    // The handle exists once the window does; a call before that is refused
    // rather than handing the scheduler nothing.
    tracker::AppContext context;
    asio::io_context runtime;
    CommandDispatcher dispatcher(context, runtime.get_executor());
    auto responder = std::make_shared<RecordingResponder>();
    dispatcher.dispatch({"start_timer", json::object(), false, responder});
    runtime.poll();
    ASSERT_EQ(responder->answers.size(), 1u);
    EXPECT_FALSE(responder->answers[0].ok);
    EXPECT_FALSE(context.shared()->is_tracking->load());
}

// ---- decoding of required booleans and texts, and body errors -----------------
// A table shaped like the module commands, with bodies that record what they
// received, so the policy is shown without the capture or opener modules.
std::vector<std::string> g_body_calls;

CommandResult blur_body(CommandEnv&, const DecodedArgs& args) {
    g_body_calls.push_back(args.boolean(0) ? "blur:true" : "blur:false");
    return {{"is_blurred", args.boolean(0)}};
}
CommandResult url_body(CommandEnv&, const DecodedArgs& args) {
    g_body_calls.push_back("url:" + args.text(0));
    if (args.text(0) == "https://elsewhere.example/")
        throw CommandError("That link cannot be opened from the tracker.");
    return nullptr;
}
CommandResult broken_body(CommandEnv&, const DecodedArgs&) {
    g_body_calls.push_back("broken");
    throw std::runtime_error("No screen found");
}
asio::awaitable<CommandResult> failing_task(CommandEnv&, DecodedArgs args) {
    g_body_calls.push_back("task:" + args.text(0));
    throw CommandError("no protection facility");
    co_return nullptr;
}

std::vector<CommandRow> module_like_table() {
    return {
        {"take_screenshot", {{"shouldBlur", ArgType::boolean, true}}, false, blur_body},
        {"open_external_url", {{"url", ArgType::text, true}}, false, url_body},
        {"broken", {}, false, broken_body},
        {"protect_secret", {{"value", ArgType::text, true}}, false, failing_task},
    };
}

struct ModuleCase {
    const char* name;
    const char* command;
    std::string args_json;
    bool raw_bytes;
    bool ok;
    std::string answer_part;  // piece of the result JSON or of the error text
    std::vector<std::string> body_calls;
};

const ModuleCase kModuleCases[] = {
    {"blur true",
     "take_screenshot",
     R"({"shouldBlur":true})",
     false,
     true,
     R"({"is_blurred":true})",
     {"blur:true"}},
    {"blur false plus extras",
     "take_screenshot",
     R"({"shouldBlur":false,"state":1})",
     false,
     true,
     R"({"is_blurred":false})",
     {"blur:false"}},
    {"blur missing", "take_screenshot", "{}", false, false, "shouldBlur", {}},
    {"blur null (required)",
     "take_screenshot",
     R"({"shouldBlur":null})",
     false,
     false,
     "shouldBlur",
     {}},
    {"blur as text",
     "take_screenshot",
     R"({"shouldBlur":"true"})",
     false,
     false,
     "expected a boolean",
     {}},
    {"blur as number",
     "take_screenshot",
     R"({"shouldBlur":1})",
     false,
     false,
     "expected a boolean",
     {}},
    {"blur as raw bytes", "take_screenshot", "null", true, false, "shouldBlur", {}},
    {"url accepted",
     "open_external_url",
     R"({"url":"https://kestrova.com/help/"})",
     false,
     true,
     "null",
     {"url:https://kestrova.com/help/"}},
    {"url refused by the body: its text exactly",
     "open_external_url",
     R"({"url":"https://elsewhere.example/"})",
     false,
     false,
     "That link cannot be opened from the tracker.",
     {"url:https://elsewhere.example/"}},
    {"url as number", "open_external_url", R"({"url":42})", false, false, "expected a string", {}},
    {"any other failure gives its text",
     "broken",
     "{}",
     false,
     false,
     "No screen found",
     {"broken"}},
    {"task body failure",
     "protect_secret",
     R"({"value":"s3cret"})",
     false,
     false,
     "no protection facility",
     {"task:s3cret"}},
    {"task argument failure",
     "protect_secret",
     R"({"value":false})",
     false,
     false,
     "protect_secret",
     {}},
};

TEST(Dispatcher, ModuleCommandDecodingAndErrors) {
    for (const auto& c : kModuleCases) {
        SCOPED_TRACE(c.name);
        g_body_calls.clear();
        Bench bench(module_like_table());
        auto out = bench.call(c.command, json::parse(c.args_json), c.raw_bytes);
        EXPECT_TRUE(out.handled);
        ASSERT_EQ(out.answers.size(), 1u);
        EXPECT_EQ(out.answers[0].ok, c.ok) << out.answers[0].text;
        if (c.ok) {
            EXPECT_EQ(out.answers[0].text, c.answer_part);
        } else if (c.body_calls.empty()) {
            EXPECT_NE(out.answers[0].text.find(c.answer_part), std::string::npos)
                << out.answers[0].text;
            EXPECT_NE(out.answers[0].text.find(c.command), std::string::npos)
                << "names the command: " << out.answers[0].text;
        } else {
            EXPECT_EQ(out.answers[0].text, c.answer_part) << "a body's text is passed on unchanged";
        }
        EXPECT_EQ(g_body_calls, c.body_calls);
    }
}

// The program's own rows for the module commands reject bad arguments
// before their bodies run (nothing is captured, opened or protected), so
// these need neither a display nor a Secret Service.
TEST(Dispatcher, ProgramTableRejectsBadModuleArgumentsBeforeTheBody) {
    const struct {
        const char* command;
        std::string args_json;
        bool raw_bytes;
        const char* key;
    } cases[] = {
        {"take_screenshot", "{}", false, "shouldBlur"},
        {"take_screenshot", R"({"shouldBlur":"true"})", false, "shouldBlur"},
        {"take_screenshot", R"({"shouldBlur":0})", false, "shouldBlur"},
        {"take_screenshot", "null", true, "shouldBlur"},
        {"open_external_url", R"({"url":5})", false, "url"},
        {"open_external_url", R"({"href":"https://kestrova.com/"})", false, "url"},
        {"protect_secret", R"({"value":1})", false, "value"},
        {"unprotect_secret", "{}", false, "value"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args_json);
        Bench bench;
        auto out = bench.call(c.command, json::parse(c.args_json), c.raw_bytes);
        EXPECT_TRUE(out.handled);
        ASSERT_EQ(out.answers.size(), 1u);
        EXPECT_FALSE(out.answers[0].ok);
        EXPECT_NE(out.answers[0].text.find(c.key), std::string::npos) << out.answers[0].text;
        EXPECT_NE(out.answers[0].text.find(c.command), std::string::npos) << out.answers[0].text;
    }
}

TEST(Dispatcher, InlineCommandsRunInArrivalOrder) {
    g_body_calls.clear();
    Bench bench(module_like_table());
    for (const char* url : {"a", "b", "c"}) bench.call("open_external_url", json{{"url", url}});
    bench.call("take_screenshot", json{{"shouldBlur", true}});
    EXPECT_EQ(g_body_calls, (std::vector<std::string>{"url:a", "url:b", "url:c", "blur:true"}));
}

}  // namespace
}  // namespace kestrova::app
