// The sleep watch against a stand-in logind (scripts/fake-logind) that owns
// org.freedesktop.login1 on a private bus, reached the way the program
// reaches the real one: through DBUS_SYSTEM_BUS_ADDRESS. One real round trip
// per behaviour: the delay inhibitor held while a session runs and released
// when it stops, a sleep announced and let through on sleep_ready or after
// the deadline, the wake reported, a PrepareForSleep from a peer that is not
// logind ignored, and the watch off with its reason where logind is missing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sleep/sleep.h"

namespace kestrova::sleep {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The stand-in as a child process: commands on its standard input, its
// records read line by line from its standard output.
class FakeLogind {
  public:
    explicit FakeLogind(bool with_logind = true) {
        int to_child[2];
        int from_child[2];
        EXPECT_EQ(::pipe2(to_child, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(from_child, O_CLOEXEC), 0);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to_child[0], 0);
            ::dup2(from_child[1], 1);
            const char* argv[] = {KESTROVA_FAKE_LOGIND, with_logind ? nullptr : "--without-logind",
                                  nullptr};
            ::execv(KESTROVA_FAKE_LOGIND, const_cast<char* const*>(argv));
            ::_exit(127);
        }
        ::close(to_child[0]);
        ::close(from_child[1]);
        in_ = to_child[1];
        out_ = from_child[0];
        const json ready = next("ready", 10s);
        address_ = ready.value("address", "");
    }
    ~FakeLogind() {
        ::close(in_);  // end of input ends it
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ::close(out_);
    }

    const std::string& address() const { return address_; }

    void command(const std::string& line) {
        const std::string text = line + "\n";
        ASSERT_EQ(::write(in_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }

    // The next record of this kind (earlier records of other kinds are
    // kept); a record {"event": "timeout"} when none comes in time.
    json next(const std::string& event, std::chrono::milliseconds within = 10s) {
        const auto give_up = std::chrono::steady_clock::now() + within;
        for (;;) {
            for (auto it = records_.begin(); it != records_.end(); ++it) {
                if (it->value("event", "") == event) {
                    json found = *it;
                    records_.erase(it);
                    return found;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                give_up - std::chrono::steady_clock::now());
            if (left <= 0ms || !read_line(left)) return json{{"event", "timeout"}};
        }
    }

  private:
    bool read_line(std::chrono::milliseconds within) {
        for (;;) {
            const auto newline = buffer_.find('\n');
            if (newline != std::string::npos) {
                records_.push_back(json::parse(buffer_.substr(0, newline)));
                buffer_.erase(0, newline + 1);
                return true;
            }
            pollfd fd{out_, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(within.count())) <= 0) return false;
            char chunk[4096];
            const ssize_t n = ::read(out_, chunk, sizeof chunk);
            if (n <= 0) return false;
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string address_;
    std::string buffer_;
    std::deque<json> records_;
};

// What the watch sent to the page and wrote to its log.
class Collected {
  public:
    void event(const json& payload) {
        std::lock_guard lock(mutex_);
        events_.push_back(payload);
        changed_.notify_all();
    }
    void line(std::string_view text) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }
    // The next event, or null when none comes in time.
    json next_event(std::chrono::milliseconds within = 10s) {
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, within, [&] { return !events_.empty(); })) return nullptr;
        json first = events_.front();
        events_.pop_front();
        return first;
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<json> events_;
    std::vector<std::string> lines_;
};

class SleepWatchOnBus : public ::testing::Test {
  protected:
    void watch_bus(const std::string& address) {
        ::setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        WatchOptions options;
        options.log = [this](std::string_view line) { collected_.line(line); };
        options.on_shutdown = [this] { collected_.event({{"shutdown", true}}); };
        watch_.emplace(
            flag_, [this](const json& payload) { collected_.event(payload); }, options);
    }
    void start() {
        flag_->store(true);
        watch_->tracking_changed();
    }
    void stop() {
        flag_->store(false);
        watch_->tracking_changed();
    }

    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
    Collected collected_;
    std::optional<SleepWatch> watch_;
};

TEST_F(SleepWatchOnBus, HoldsADelayInhibitorWhileTrackingAndLetsASleepThroughOnReady) {
    FakeLogind logind;
    watch_bus(logind.address());
    ASSERT_TRUE(watch_->wait_until_ready());

    start();
    const json inhibit = logind.next("inhibit");
    EXPECT_EQ(inhibit.value("what", ""), "sleep:shutdown");
    EXPECT_EQ(inhibit.value("who", ""), "Kestrova");
    EXPECT_EQ(inhibit.value("why", ""), "Ending the running work session");
    EXPECT_EQ(inhibit.value("mode", ""), "delay");

    logind.command("sleep");
    EXPECT_EQ(collected_.next_event(), (json{{"sleeping", true}}));
    // The page's stop comes first and must not let the system sleep yet.
    stop();
    EXPECT_EQ(logind.next("released", 500ms).value("event", ""), "timeout");
    watch_->sleep_ready();
    const json released = logind.next("released");
    EXPECT_EQ(released.value("id", 0), inhibit.value("id", -1));
    const json asleep = logind.next("asleep");
    EXPECT_TRUE(asleep.value("inhibitors_released", false));

    std::this_thread::sleep_for(1100ms);
    logind.command("wake");
    const json wake = collected_.next_event();
    EXPECT_EQ(wake.value("sleeping", true), false);
    EXPECT_GE(wake.value("slept_seconds", -1), 1);
    // No session after the wake: no inhibitor is taken.
    EXPECT_EQ(logind.next("inhibit", 500ms).value("event", ""), "timeout");
    EXPECT_EQ(collected_.lines(), std::vector<std::string>{});
}

TEST_F(SleepWatchOnBus, ReleasesOnStopAndAfterTheDeadlineWithoutAnAnswer) {
    FakeLogind logind;
    watch_bus(logind.address());
    ASSERT_TRUE(watch_->wait_until_ready());
    start();
    const json first = logind.next("inhibit");
    stop();
    EXPECT_EQ(logind.next("released").value("id", 0), first.value("id", -1));

    start();
    const json second = logind.next("inhibit");
    logind.command("sleep");
    const json announced = logind.next("prepare_for_sleep");
    EXPECT_EQ(collected_.next_event(), (json{{"sleeping", true}}));
    // Nobody answers: the watch lets the system sleep after 3 s, within
    // logind's own 5 s.
    const json released = logind.next("released", 6s);
    ASSERT_EQ(released.value("id", 0), second.value("id", -1));
    const auto waited = released.value("at", 0LL) - announced.value("at", 0LL);
    EXPECT_GE(waited, 2900);
    EXPECT_LT(waited, 5000);
    EXPECT_TRUE(logind.next("asleep").value("inhibitors_released", false));
    // The session survived the sleep: after the wake it is held again.
    logind.command("wake");
    EXPECT_EQ(collected_.next_event().value("sleeping", true), false);
    EXPECT_EQ(logind.next("inhibit").value("mode", ""), "delay");
}

TEST_F(SleepWatchOnBus, AShutdownDuringASessionAsksTheProgramToEndAndIsHeldUntilTheWatchEnds) {
    FakeLogind logind;
    watch_bus(logind.address());
    ASSERT_TRUE(watch_->wait_until_ready());
    start();
    const json inhibit = logind.next("inhibit");
    logind.command("shutdown");
    EXPECT_EQ(collected_.next_event(), (json{{"shutdown", true}}));
    // The session's stop does not let the shutdown through: the program
    // is still sending it.
    stop();
    EXPECT_EQ(logind.next("released", 700ms).value("event", ""), "timeout");
    // The program ends: the inhibitor goes with it, before logind's 5 s.
    watch_.reset();
    EXPECT_EQ(logind.next("released").value("id", 0), inhibit.value("id", -1));
    EXPECT_TRUE(logind.next("shut_down").value("inhibitors_released", false));
    const auto lines = collected_.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "[sleep] the system is shutting down: ending the running work session");
}

TEST_F(SleepWatchOnBus, IgnoresPrepareForSleepFromAPeerThatIsNotLogind) {
    FakeLogind logind;
    watch_bus(logind.address());
    ASSERT_TRUE(watch_->wait_until_ready());
    start();
    ASSERT_EQ(logind.next("inhibit").value("mode", ""), "delay");
    logind.command("spoof");
    ASSERT_NE(logind.next("spoofed").value("to", ""), "");
    EXPECT_EQ(collected_.next_event(1s), nullptr);
    EXPECT_EQ(logind.next("released", 100ms).value("event", ""), "timeout");
    // logind itself is still heard.
    logind.command("sleep");
    EXPECT_EQ(collected_.next_event(), (json{{"sleeping", true}}));
}

TEST_F(SleepWatchOnBus, ReconnectsWhenTheSystemBusRestarts) {
    FakeLogind logind;
    watch_bus(logind.address());
    ASSERT_TRUE(watch_->wait_until_ready());
    start();
    ASSERT_EQ(logind.next("inhibit").value("mode", ""), "delay");
    logind.command("restart-bus");
    ASSERT_EQ(logind.next("bus_restarted").value("event", ""), "bus_restarted");
    // Back on the new bus, the running session is held again, and logind
    // is heard again.
    const json again = logind.next("inhibit", 15s);
    EXPECT_EQ(again.value("mode", ""), "delay") << "the watch never came back to the bus";
    logind.command("sleep");
    EXPECT_EQ(collected_.next_event(), (json{{"sleeping", true}}));
    // logind may be seen leaving before the connection closes.
    const auto lines = collected_.lines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "[sleep] sleep watch off: the system bus connection closed"),
              lines.end());
}

TEST_F(SleepWatchOnBus, LogindGoneDuringASleepCountsAsAWake) {
    // logind restarts, or leaves, while the system sleeps: no
    // PrepareForSleep(false) will come for that sleep. The page, told of
    // the sleep, gets its wake all the same (0 s asleep here: the test's
    // system never sleeps).
    for (const char* gone : {"restart", "vanish"}) {
        SCOPED_TRACE(gone);
        FakeLogind logind;
        watch_bus(logind.address());
        ASSERT_TRUE(watch_->wait_until_ready());
        start();
        ASSERT_EQ(logind.next("inhibit").value("mode", ""), "delay");
        logind.command("sleep");
        EXPECT_EQ(collected_.next_event(), (json{{"sleeping", true}}));
        stop();
        watch_->sleep_ready();
        ASSERT_TRUE(logind.next("asleep").value("inhibitors_released", false));
        logind.command(gone);
        EXPECT_EQ(collected_.next_event(), (json{{"sleeping", false}, {"slept_seconds", 0}}));
        watch_.reset();
    }
}

TEST_F(SleepWatchOnBus, IsOffWithItsReasonWithoutLogind) {
    struct Case {
        const char* name;
        bool bus;
        std::string line_starts;
    };
    const Case cases[] = {
        {"a system bus without logind", true,
         "[sleep] sleep watch off: org.freedesktop.login1 is not on the system bus"},
        {"no system bus", false, "[sleep] sleep watch off: no system bus ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t before = collected_.lines().size();
        std::optional<FakeLogind> bus;
        if (c.bus) bus.emplace(false);
        watch_bus(c.bus ? bus->address() : "unix:path=/nonexistent/kestrova-no-bus");
        EXPECT_FALSE(watch_->wait_until_ready());
        start();
        stop();
        watch_.reset();
        // One line, whatever the session did.
        const auto lines = collected_.lines();
        ASSERT_EQ(lines.size(), before + 1);
        EXPECT_EQ(lines.back().rfind(c.line_starts, 0), 0u) << lines.back();
    }
}

}  // namespace
}  // namespace kestrova::sleep
