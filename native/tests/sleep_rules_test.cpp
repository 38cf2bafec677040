// The sleep watch's rules without a bus: the clock-gap detector fed with an
// injected pair of clocks, and the watch's decisions (inhibitor, events,
// deadline, gap checks) driven step by step against a recording port.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sleep/sleep_gap.h"
#include "sleep/watch_core.h"

namespace kestrova::sleep {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Both clocks start far from zero and move only when told.
class ManualClocks final : public ClockPair {
  public:
    ClockReading now() const override { return reading; }
    // Time that passes awake moves both clocks; time asleep moves only
    // the boot-time clock.
    void awake(nanoseconds d) {
        reading.boottime += d;
        reading.monotonic += d;
    }
    void asleep(nanoseconds d) { reading.boottime += d; }
    ClockReading reading{nanoseconds(5'000'000'000'000), nanoseconds(4'000'000'000'000)};
};

// ---- the clock-gap detector ----

struct GapCase {
    const char* name;
    nanoseconds awake;   // both clocks move by this between the two checks
    nanoseconds asleep;  // and the boot-time clock by this in addition
    std::optional<std::uint64_t> slept_seconds;
};

// Expected values: the gap is the time asleep; at least 60 s counts, whole
// seconds truncated.
const GapCase kGapCases[] = {
    // Ordinary checks a second apart.
    {"one second awake", 1s, 0s, std::nullopt},
    // The process was stopped or starved: both clocks moved alike.
    {"two minutes without a check, awake", 120s, 0s, std::nullopt},
    // The threshold, on both sides.
    {"59.999 s asleep", 1s, milliseconds(59'999), std::nullopt},
    {"exactly 60 s asleep", 1s, 60s, 60},
    {"60.9 s asleep, truncated", 1s, milliseconds(60'900), 60},
    // A night: hours asleep between two checks a second of awake time apart.
    {"ten hours asleep", 1s, 10h, 36'000},
    // Awake time on both sides of the sleep does not count.
    {"an hour asleep within 30 s awake", 30s, 1h, 3'600},
};

TEST(SleepGapDetector, ReportsOnlyTimeAsleepOfAtLeastAMinute) {
    for (const GapCase& c : kGapCases) {
        SCOPED_TRACE(c.name);
        ManualClocks clocks;
        SleepGapDetector detector;
        EXPECT_EQ(detector.check(clocks.now()), std::nullopt) << "first reading only records";
        const ClockReading before = clocks.now();
        clocks.awake(c.awake / 2);
        clocks.asleep(c.asleep);
        clocks.awake(c.awake - c.awake / 2);
        const std::optional<FoundSleep> found = detector.check(clocks.now());
        ASSERT_EQ(found.has_value(), c.slept_seconds.has_value());
        if (!found) continue;
        EXPECT_EQ(found->slept_seconds, *c.slept_seconds);
        // The sleep began after the check before it.
        EXPECT_EQ(found->began_after.boottime, before.boottime);
        EXPECT_EQ(found->began_after.monotonic, before.monotonic);
    }
}

TEST(SleepGapDetector, ComparesConsecutiveChecksOnly) {
    ManualClocks clocks;
    SleepGapDetector detector;
    detector.restart(clocks.now());
    // Two 40 s naps between three checks: each gap is under a minute, and
    // gaps do not add up across checks.
    clocks.asleep(40s);
    clocks.awake(1s);
    EXPECT_EQ(detector.check(clocks.now()), std::nullopt);
    clocks.asleep(40s);
    clocks.awake(1s);
    EXPECT_EQ(detector.check(clocks.now()), std::nullopt);
    // After a reported sleep the next second is ordinary again.
    clocks.asleep(90s);
    ASSERT_NE(detector.check(clocks.now()), std::nullopt);
    clocks.awake(1s);
    EXPECT_EQ(detector.check(clocks.now()), std::nullopt);
}

TEST(SleepGapDetector, RestartForgetsASleepBeforeIt) {
    ManualClocks clocks;
    SleepGapDetector detector;
    EXPECT_EQ(detector.check(clocks.now()), std::nullopt);
    // Asleep between two sessions: the new session restarts the comparison.
    clocks.asleep(2h);
    detector.restart(clocks.now());
    clocks.awake(1s);
    EXPECT_EQ(detector.check(clocks.now()), std::nullopt);
}

TEST(SleepGapDetector, ReadingsOutOfOrderAreNoSleep) {
    ManualClocks clocks;
    SleepGapDetector detector;
    clocks.asleep(5min);
    detector.restart(clocks.now());
    clocks.reading.boottime -= 5min;  // an earlier reading arriving late
    EXPECT_EQ(detector.check(clocks.now()), std::nullopt);
}

// ---- who speaks for logind ----

// The bus delivers a signal sent straight to us by any peer; GLib's own
// filter by the well-known name is not relied on. Only the name's current
// owner counts.
TEST(WatchSender, OnlyTheCurrentOwnerOfLogindsNameIsHeard) {
    const struct {
        const char* name;
        const char* sender;
        const char* owner;
        bool heard;
    } cases[] = {
        {"logind's owner", ":1.7", ":1.7", true},
        {"another peer", ":1.42", ":1.7", false},
        {"a peer whose name begins like the owner's", ":1.70", ":1.7", false},
        {"nobody owns the name (logind gone)", ":1.7", "", false},
        {"no sender (a peer-to-peer message)", nullptr, ":1.7", false},
        {"the well-known name, not a unique one", "org.freedesktop.login1", ":1.7", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_from_logind(c.sender, c.owner), c.heard);
    }
}

// ---- the watch's rules ----

// Records every request as one word (events with their payload).
class RecordingPort final : public WatchPort {
  public:
    bool take_inhibitor() override {
        calls.push_back(refuse_inhibitor ? "take(refused)" : "take");
        return !refuse_inhibitor;
    }
    void release_inhibitor() override { calls.push_back("release"); }
    void emit(const nlohmann::json& payload) override { calls.push_back("emit " + payload.dump()); }
    void arm_ready_deadline() override { calls.push_back("arm"); }
    void cancel_ready_deadline() override { calls.push_back("cancel"); }
    void set_gap_checks(bool on) override { calls.push_back(on ? "checks on" : "checks off"); }
    void shutdown_coming() override { calls.push_back("shutdown"); }

    std::vector<std::string> take_calls() { return std::exchange(calls, {}); }

    bool refuse_inhibitor = false;
    std::vector<std::string> calls;
};

using Calls = std::vector<std::string>;

class WatchRules : public ::testing::Test {
  protected:
    void start() {
        flag_->store(true);
        core_.tracking_changed();
    }
    void stop() {
        flag_->store(false);
        core_.tracking_changed();
    }
    Calls calls() { return port_.take_calls(); }

    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    ManualClocks clocks_;
    RecordingPort port_;
    WatchCore core_{port_, flag_, clocks_};
};

TEST_F(WatchRules, HoldsTheInhibitorExactlyWhileASessionRuns) {
    core_.logind_available(true);
    EXPECT_EQ(calls(), Calls{}) << "no session, no inhibitor";
    start();
    EXPECT_EQ(calls(), Calls{"take"});
    core_.tracking_changed();  // a second start while running: still one inhibitor
    EXPECT_EQ(calls(), Calls{});
    stop();
    EXPECT_EQ(calls(), Calls{"release"});
    stop();
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(WatchRules, ASleepWaitsForThePageThenReportsTheWake) {
    core_.logind_available(true);
    start();
    calls();
    core_.prepare_for_sleep(true);
    EXPECT_EQ(calls(), (Calls{"arm", R"(emit {"sleeping":true})"}));
    // The page stops its session before answering: the stop must not let
    // the system sleep before the page has said it is ready.
    stop();
    EXPECT_EQ(calls(), Calls{});
    core_.sleep_ready();
    EXPECT_EQ(calls(), (Calls{"cancel", "release"}));
    core_.sleep_ready();  // a late second answer changes nothing
    core_.ready_deadline_passed();
    EXPECT_EQ(calls(), Calls{});
    clocks_.asleep(58min);
    clocks_.awake(1500ms);
    core_.prepare_for_sleep(false);
    EXPECT_EQ(calls(), Calls{R"(emit {"sleeping":false,"slept_seconds":3481})"});
    // Nothing runs after the wake: no inhibitor is taken.
    start();
    EXPECT_EQ(calls(), Calls{"take"});
}

TEST_F(WatchRules, WithoutAnAnswerTheDeadlineLetsTheSystemSleep) {
    core_.logind_available(true);
    start();
    core_.prepare_for_sleep(true);
    calls();
    core_.ready_deadline_passed();
    EXPECT_EQ(calls(), Calls{"release"});
    clocks_.asleep(10min);
    core_.prepare_for_sleep(false);
    // The session still runs after the wake: the wake is reported and the
    // inhibitor held again for the next sleep.
    EXPECT_EQ(calls(), (Calls{R"(emit {"sleeping":false,"slept_seconds":600})", "take"}));
}

TEST_F(WatchRules, ASleepCalledOffBeforeTheAnswerEndsThePreparation) {
    core_.logind_available(true);
    start();
    core_.prepare_for_sleep(true);
    calls();
    clocks_.awake(1s);
    core_.prepare_for_sleep(false);
    EXPECT_EQ(calls(),
              (Calls{"cancel", "release", R"(emit {"sleeping":false,"slept_seconds":1})", "take"}));
    core_.sleep_ready();  // the answer arrives after the wake
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(WatchRules, SleepsOutsideASessionAndUnmatchedSignalsAreNotReported) {
    core_.logind_available(true);
    core_.prepare_for_sleep(false);  // a wake whose sleep began before the watch
    core_.prepare_for_sleep(true);   // no session runs
    core_.prepare_for_sleep(true);   // repeated
    clocks_.asleep(1h);
    core_.prepare_for_sleep(false);
    EXPECT_EQ(calls(), Calls{});
    start();
    core_.prepare_for_sleep(true);
    core_.prepare_for_sleep(true);  // repeated while preparing: one event
    EXPECT_EQ(calls(), (Calls{"take", "arm", R"(emit {"sleeping":true})"}));
}

TEST_F(WatchRules, ARefusedInhibitorStillAnnouncesTheSleep) {
    port_.refuse_inhibitor = true;
    core_.logind_available(true);
    start();
    core_.prepare_for_sleep(true);
    EXPECT_EQ(calls(), (Calls{"take(refused)", "arm", R"(emit {"sleeping":true})"}));
    stop();
    core_.sleep_ready();
    // Nothing to release.
    EXPECT_EQ(calls(), Calls{"cancel"});
}

TEST_F(WatchRules, WithoutLogindASleepIsFoundByTheClocksWhileASessionRuns) {
    core_.logind_available(false);
    EXPECT_EQ(calls(), Calls{});
    // A sleep before the session is not the session's.
    clocks_.asleep(3h);
    start();
    EXPECT_EQ(calls(), Calls{"checks on"});
    clocks_.awake(1s);
    core_.gap_check();
    EXPECT_EQ(calls(), Calls{});
    clocks_.awake(400ms);
    clocks_.asleep(61min);
    clocks_.awake(600ms);
    core_.gap_check();
    EXPECT_EQ(calls(), Calls{R"(emit {"sleeping":false,"slept_seconds":3660})"});
    // logind's signals mean nothing while it is not there.
    core_.prepare_for_sleep(true);
    EXPECT_EQ(calls(), Calls{});
    stop();
    EXPECT_EQ(calls(), Calls{"checks off"});
}

TEST_F(WatchRules, LogindLeavingAndComingBackSwitchesBetweenInhibitorAndClocks) {
    core_.logind_available(true);
    start();
    EXPECT_EQ(calls(), Calls{"take"});
    core_.logind_available(false);
    EXPECT_EQ(calls(), (Calls{"release", "checks on"}));
    core_.logind_available(true);
    EXPECT_EQ(calls(), (Calls{"take", "checks off"}));
    // Gone while preparing a sleep: the preparation ends with it, and the
    // page, told of the sleep, hears of the wake (no time asleep yet).
    core_.prepare_for_sleep(true);
    calls();
    core_.logind_available(false);
    EXPECT_EQ(calls(), (Calls{"cancel", "release", R"(emit {"sleeping":false,"slept_seconds":0})",
                              "checks on"}));
    core_.sleep_ready();
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(WatchRules, LogindGoneDuringASleepCountsAsAWakeOfTheTimeAsleep) {
    // logind restarts (or the bus connection closes) while the system
    // sleeps: the new logind never announces that wake. The clocks tell
    // the time asleep (58 min), not the time since the sleep began (which
    // also holds the 20 s awake before logind went).
    const struct {
        const char* name;
        bool session_ended_by_the_page;
    } cases[] = {{"the page ended its session", true}, {"the page did not answer", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ManualClocks clocks;
        RecordingPort port;
        auto flag = std::make_shared<std::atomic<bool>>(true);
        WatchCore core(port, flag, clocks);
        core.logind_available(true);
        core.tracking_changed();
        core.prepare_for_sleep(true);
        if (c.session_ended_by_the_page) {
            flag->store(false);
            core.tracking_changed();
            core.sleep_ready();
        } else {
            core.ready_deadline_passed();
        }
        clocks.asleep(58min);
        clocks.awake(20s);
        port.take_calls();
        core.logind_available(false);
        const Calls expected_gone =
            c.session_ended_by_the_page
                ? Calls{R"(emit {"sleeping":false,"slept_seconds":3480})"}
                : Calls{R"(emit {"sleeping":false,"slept_seconds":3480})", "checks on"};
        EXPECT_EQ(port.take_calls(), expected_gone);
        // The new logind: the session still running is held again; its own
        // late wake signal finds no sleep to end.
        core.logind_available(true);
        core.prepare_for_sleep(false);
        const Calls expected_back =
            c.session_ended_by_the_page ? Calls{} : Calls{"take", "checks off"};
        EXPECT_EQ(port.take_calls(), expected_back);
    }
}

TEST_F(WatchRules, AShutdownDuringASessionEndsTheProgramAndKeepsTheInhibitorUntilThen) {
    core_.logind_available(true);
    start();
    EXPECT_EQ(calls(), Calls{"take"});
    core_.prepare_for_shutdown(true);
    EXPECT_EQ(calls(), Calls{"shutdown"});
    // The page stops its session before the program ends: the stop must
    // not let the shutdown go ahead while it is still being sent.
    stop();
    core_.prepare_for_shutdown(true);  // repeated: asked once
    core_.prepare_for_sleep(true);     // no sleep is prepared on the way down
    core_.prepare_for_sleep(false);
    EXPECT_EQ(calls(), Calls{});
    // Called off: the watch goes back to its rules; no session, no inhibitor.
    core_.prepare_for_shutdown(false);
    EXPECT_EQ(calls(), Calls{"release"});
    start();
    EXPECT_EQ(calls(), Calls{"take"});
}

TEST_F(WatchRules, AShutdownOutsideASessionOrWithoutLogindAsksNothing) {
    core_.logind_available(true);
    core_.prepare_for_shutdown(true);
    core_.prepare_for_shutdown(false);
    EXPECT_EQ(calls(), Calls{});
    core_.logind_available(false);
    start();
    calls();
    core_.prepare_for_shutdown(true);
    EXPECT_EQ(calls(), Calls{});
}

TEST_F(WatchRules, AShutdownOvertakesASleepBeingPrepared) {
    core_.logind_available(true);
    start();
    core_.prepare_for_sleep(true);
    calls();
    core_.prepare_for_shutdown(true);
    EXPECT_EQ(calls(), (Calls{"cancel", "shutdown"}));
    // The page's late answer to the sleep lets nothing through.
    stop();
    core_.sleep_ready();
    core_.ready_deadline_passed();
    EXPECT_EQ(calls(), Calls{});
}

}  // namespace
}  // namespace kestrova::sleep
