// Awaitable mutex for coroutines on Asio executors. Waiting for it suspends
// the awaiting task; no worker thread is ever blocked. Waiters are served in
// the order they started waiting. Waiting cannot fail.
//
//   auto held = co_await mutex.lock();   // released when `held` goes away
//
// Built on a thread-safe channel with room for one message: a lock is a send
// (it waits while the one slot is taken), an unlock takes the message out,
// which lets the next waiting send in.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/system_executor.hpp>

namespace kestrova::tracker {

class AsyncMutex {
  public:
    AsyncMutex();
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    // Ownership of the mutex; unlocks on destruction. Movable, not copyable.
    class [[nodiscard]] Held {
      public:
        Held(Held&& other) noexcept : mutex_(other.mutex_) { other.mutex_ = nullptr; }
        Held& operator=(Held&&) = delete;
        Held(const Held&) = delete;
        ~Held() {
            if (mutex_) mutex_->unlock();
        }

      private:
        friend class AsyncMutex;
        explicit Held(AsyncMutex* mutex) : mutex_(mutex) {}
        AsyncMutex* mutex_;
    };

    // Resumes the awaiting coroutine on its own executor once the mutex is
    // held by it.
    asio::awaitable<Held> lock();

  private:
    void unlock();

    using Channel = asio::experimental::basic_concurrent_channel<
        asio::system_executor, asio::experimental::channel_traits<>, void(asio::error_code, bool)>;
    Channel slot_;
};

}  // namespace kestrova::tracker
