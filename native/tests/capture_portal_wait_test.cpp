// The window waits for no portal: take_screenshot_then asks the portal off
// the main thread, so the window's main loop goes on while a portal is slow
// or silent, and a FIFO that another user planted at the portal's fixed path
// is refused at once instead of blocking the open. Against the portal played
// by the test on a private bus, in a real Wayland session (headless sway).
#include <fcntl.h>

#include <chrono>
#include <optional>

#include "played_portal.h"

namespace {

using namespace std::chrono_literals;

// Counts turns of the window's main loop: a 50 ms timer on the default
// main context, as the window's own timers and input are.
class LoopTicks {
  public:
    LoopTicks() { id_ = g_timeout_add(50, on_tick, this); }
    ~LoopTicks() { g_source_remove(id_); }
    int count() const { return count_; }

  private:
    static gboolean on_tick(gpointer data) {
        ++static_cast<LoopTicks*>(data)->count_;
        return G_SOURCE_CONTINUE;
    }
    guint id_ = 0;
    int count_ = 0;
};

// One take_screenshot_then call: its answer, filled in on whichever thread
// the capture ends.
struct Call {
    std::mutex mutex;
    std::optional<cap::ScreenshotOutcome> outcome;
    bool returned = false;

    void start() {
        cap::take_screenshot_then(false, [this](cap::ScreenshotOutcome o) {
            std::lock_guard lock(mutex);
            outcome = std::move(o);
        });
        returned = true;
    }
    bool answered() {
        std::lock_guard lock(mutex);
        return outcome.has_value();
    }
};

TEST(PortalWait, TheWindowAnswersWhileThePortalIsSlowOrPlantsAFifo) {
    setenv("KESTROVA_CAPTURE", "portal", 1);
    OwnWindow own;
    ASSERT_TRUE(own.focused()) << "the test's window never got the focus";
    PlayedPortal portal;

    {
        SCOPED_TRACE("a portal that keeps its answer");
        portal.hold_answers = true;
        Call call;
        call.start();
        EXPECT_TRUE(call.returned);
        EXPECT_FALSE(call.answered()) << "answered before the portal did";
        LoopTicks ticks;
        pump_until([&] { return portal.requests >= 1; }, 10'000);
        pump(1500);
        // Some 30 turns in 1.5 s; a window held by the request makes none.
        EXPECT_GE(ticks.count(), 10) << "the main loop stood still while the portal was asked";
        EXPECT_FALSE(call.answered());
        portal.release();
        ASSERT_TRUE(pump_until([&] { return call.answered(); }, 20'000)) << "no answer";
        const auto* shot = std::get_if<cap::ScreenshotResult>(&*call.outcome);
        ASSERT_NE(shot, nullptr) << std::get<std::string>(*call.outcome);
        EXPECT_EQ(shot->width, 1280u);
        EXPECT_EQ(shot->height, 720u);
        portal.hold_answers = false;
    }

    {
        SCOPED_TRACE("a FIFO in place of the portal's file");
        portal.answer_with_fifo = true;
        Call call;
        call.start();
        // A reader blocked in open() would wait for a writer for good; the
        // test plays that writer after 10 s, so a blocked capture fails
        // here instead of hanging the test.
        const bool answered = pump_until([&] { return call.answered(); }, 10'000);
        EXPECT_TRUE(answered) << "the FIFO's open blocked the capture";
        if (!answered) {
            fs::path fifo;
            {
                std::lock_guard lock(portal.mutex_);
                fifo = portal.last_file;
            }
            const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0) ::close(writer);
            pump_until([&] { return call.answered(); }, 10'000);
        }
        ASSERT_TRUE(call.answered());
        const auto* error = std::get_if<std::string>(&*call.outcome);
        ASSERT_NE(error, nullptr) << "a FIFO gave a screenshot";
        EXPECT_NE(error->find("is not a file of this user"), std::string::npos) << *error;
        portal.answer_with_fifo = false;
    }

    // The capture thread is free again: the next capture is answered.
    Call next;
    next.start();
    ASSERT_TRUE(pump_until([&] { return next.answered(); }, 20'000));
    EXPECT_TRUE(std::holds_alternative<cap::ScreenshotResult>(*next.outcome))
        << std::get<std::string>(*next.outcome);
    unsetenv("KESTROVA_CAPTURE");
}

}  // namespace

int main(int argc, char** argv) {
    return run_with_played_portal_bus(argc, argv, "kestrova-portal-wait-test");
}
