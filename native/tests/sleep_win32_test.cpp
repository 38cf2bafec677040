// The sleep watch on Windows under Wine: its hidden window fed by broadcast
// WM_POWERBROADCAST messages (Wine itself never sends them), and the two
// interrupt-time clocks of the fallback.
#include <gtest/gtest.h>
#include <windows.h>

#include <mutex>
#include <vector>

#include "child_process.h"
#include "sleep/sleep.h"

namespace kestrova::sleep {
namespace {

using namespace std::chrono_literals;

// Clocks that move only when told; read from the watch's thread.
class ManualClocks final : public ClockPair {
  public:
    ClockReading now() const override {
        std::lock_guard lock(mutex_);
        return reading_;
    }
    void asleep(std::chrono::nanoseconds d) {
        std::lock_guard lock(mutex_);
        reading_.boottime += d;
    }

  private:
    mutable std::mutex mutex_;
    ClockReading reading_{std::chrono::hours(30), std::chrono::hours(29)};
};

class Events {
  public:
    void add(const nlohmann::json& payload) {
        std::lock_guard lock(mutex_);
        list_.push_back(payload);
    }
    std::vector<nlohmann::json> list() const {
        std::lock_guard lock(mutex_);
        return list_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<nlohmann::json> list_;
};

// What the system sends every top-level window.
void broadcast(WPARAM event) {
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutW(HWND_BROADCAST, WM_POWERBROADCAST, event, 0, SMTO_ABORTIFHUNG, 5000, &ignored);
}

struct Watched {
    std::shared_ptr<std::atomic<bool>> tracking = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<ManualClocks> clocks = std::make_shared<ManualClocks>();
    Events events;
    std::vector<std::string> log;
    SleepWatch watch{tracking, [this](const nlohmann::json& p) { events.add(p); },
                     WatchOptions{[this](std::string_view line) { log.emplace_back(line); }, clocks, {}}};
};

TEST(SleepWin32, SuspendAndResumeDuringASessionReachThePage) {
    Watched w;
    ASSERT_TRUE(w.watch.wait_until_ready()) << "the window for power broadcasts exists";
    w.watch.tracking_changed();

    broadcast(PBT_APMSUSPEND);
    ASSERT_TRUE(test::eventually([&] { return w.events.list().size() == 1; }));
    EXPECT_EQ(w.events.list()[0], (nlohmann::json{{"sleeping", true}}));

    w.tracking->store(false);  // the page ended its session
    w.watch.tracking_changed();
    w.watch.sleep_ready();
    w.clocks->asleep(125s);
    broadcast(PBT_APMRESUMEAUTOMATIC);
    broadcast(PBT_APMRESUMESUSPEND);  // Windows sends both for a wake with a user
    ASSERT_TRUE(test::eventually([&] { return w.events.list().size() >= 2; }));
    std::this_thread::sleep_for(300ms);
    const auto events = w.events.list();
    ASSERT_EQ(events.size(), 2u) << "one wake, one event";
    EXPECT_EQ(events[1], (nlohmann::json{{"sleeping", false}, {"slept_seconds", 125}}));
}

TEST(SleepWin32, SleepOutsideASessionIsNotAnnounced) {
    Watched w;
    w.tracking->store(false);
    ASSERT_TRUE(w.watch.wait_until_ready());
    w.watch.tracking_changed();
    broadcast(PBT_APMSUSPEND);
    w.clocks->asleep(600s);
    broadcast(PBT_APMRESUMEAUTOMATIC);
    // The broadcasts are synchronous: the window has handled both by now.
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(w.events.list().empty()) << w.events.list().size();
}

TEST(SleepWin32, InterruptTimesAdvanceTogetherWhileAwake) {
    const SystemClockPair clocks;
    const ClockReading before = clocks.now();
    std::this_thread::sleep_for(200ms);
    const ClockReading after = clocks.now();
    const auto biased = after.boottime - before.boottime;
    const auto unbiased = after.monotonic - before.monotonic;
    EXPECT_GE(biased, 150ms);
    EXPECT_GE(unbiased, 150ms);
    SleepGapDetector detector;
    detector.check(before);
    EXPECT_EQ(detector.check(after), std::nullopt) << "awake, no gap";
}

}  // namespace
}  // namespace kestrova::sleep
