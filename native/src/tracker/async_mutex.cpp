#include "tracker/async_mutex.h"

#include <asio/use_awaitable.hpp>

namespace kestrova::tracker {

AsyncMutex::AsyncMutex() : slot_(asio::system_executor(), 1) {}

asio::awaitable<AsyncMutex::Held> AsyncMutex::lock() {
    // The channel is never closed or cancelled, so the send always succeeds.
    co_await slot_.async_send(asio::error_code{}, true, asio::use_awaitable);
    co_return Held(this);
}

void AsyncMutex::unlock() {
    // Exactly one message is in the slot while the mutex is held.
    slot_.try_receive([](asio::error_code, bool) {});
}

}  // namespace kestrova::tracker
