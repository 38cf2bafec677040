// Test seams for code that sleeps and reads the wall clock: sleeps that end
// only when the test moves time, a wall clock set by the test, and an
// application handle that records what was emitted. Meant for a
// single-threaded io_context driven by the test (advance, then poll).
#pragma once

#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "main/scheduler.h"
#include "shell/shell.h"

namespace kestrova::testing {

class ManualSleeper final : public app::Sleeper {
  public:
    asio::awaitable<void> sleep_for(std::chrono::seconds duration) override {
        auto timer = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                          asio::steady_timer::time_point::max());
        requests.push_back(duration);
        pending_.push_back({now_ + duration, timer});
        asio::error_code ignored;
        co_await timer->async_wait(asio::redirect_error(asio::use_awaitable, ignored));
    }

    // Moves virtual time; sleeps that are due end (their tasks resume at the
    // next poll of the io_context).
    void advance(std::chrono::seconds by) {
        now_ += by;
        std::vector<Pending> still;
        for (auto& p : pending_) {
            if (p.wake_at <= now_) {
                p.timer->cancel();
            } else {
                still.push_back(p);
            }
        }
        pending_ = std::move(still);
    }

    std::size_t sleeping() const { return pending_.size(); }
    std::chrono::seconds now() const { return now_; }

    std::vector<std::chrono::seconds> requests;  // every sleep asked for, in order

  private:
    struct Pending {
        std::chrono::seconds wake_at;
        std::shared_ptr<asio::steady_timer> timer;
    };
    std::chrono::seconds now_{0};
    std::vector<Pending> pending_;
};

class ManualWallClock final : public app::WallClock {
  public:
    std::chrono::system_clock::time_point now() const override { return value; }
    std::chrono::system_clock::time_point value{};
};

class RecordingAppHandle final : public shell::AppHandle {
  public:
    struct Emitted {
        std::string event;
        nlohmann::json payload;
        std::chrono::seconds at;
    };

    bool emit(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        emitted.push_back({std::string(event), payload, clock ? clock() : std::chrono::seconds(0)});
        return accept_emits;
    }
    void post(std::function<void()> fn) override { fn(); }
    void present_main_window(const std::string& activation_token) override {
        ++presented;
        last_activation_token = activation_token;
    }
    void quit() override { ++quits; }
    std::string last_activation_token;
    int quits = 0;

    std::size_t emit_count() {
        std::lock_guard lock(mutex_);
        return emitted.size();
    }

    std::function<std::chrono::seconds()> clock;  // time stamp of each emission
    bool accept_emits = true;
    std::vector<Emitted> emitted;
    int presented = 0;

  private:
    std::mutex mutex_;
};

}  // namespace kestrova::testing
