// Worker pool behind parallel_for: one generation counter wakes the workers
// for a loop; each loop ends when every participant has left it.
#include "capture/parallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrova::capture {
namespace {

class Pool {
public:
    Pool() {
        const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
        workers_.reserve(hw - 1);
        for (unsigned i = 0; i + 1 < hw; ++i) {
            workers_.emplace_back([this](std::stop_token stop) { work(stop); });
        }
    }

    ~Pool() {
        {
            std::lock_guard lock(mutex_);
            for (auto& w : workers_) w.request_stop();
        }
        wake_.notify_all();
    }  // jthreads join here

    std::size_t width() const { return workers_.size() + 1; }

    void run(std::size_t count, const std::function<void(std::size_t)>& body) {
        if (count == 0) return;
        if (count == 1 || workers_.empty()) {
            for (std::size_t i = 0; i < count; ++i) body(i);
            return;
        }
        std::lock_guard serial(run_mutex_);
        {
            std::lock_guard lock(mutex_);
            body_ = &body;
            count_ = count;
            next_.store(0, std::memory_order_relaxed);
            active_ = workers_.size();
            ++generation_;
        }
        wake_.notify_all();
        drain();
        std::unique_lock lock(mutex_);
        done_.wait(lock, [this] { return active_ == 0; });
        body_ = nullptr;
    }

private:
    void drain() {
        for (;;) {
            const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
            if (i >= count_) return;
            (*body_)(i);
        }
    }

    void work(std::stop_token stop) {
        std::uint64_t seen = 0;
        for (;;) {
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return stop.stop_requested() || generation_ != seen; });
                if (stop.stop_requested()) return;
                seen = generation_;
            }
            drain();
            std::lock_guard lock(mutex_);
            if (--active_ == 0) done_.notify_one();
        }
    }

    std::mutex run_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    const std::function<void(std::size_t)>* body_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    std::size_t active_ = 0;
    std::uint64_t generation_ = 0;
    std::vector<std::jthread> workers_;
};

Pool& pool() {
    static Pool instance;
    return instance;
}

}  // namespace

std::size_t parallel_width() { return pool().width(); }

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body) {
    pool().run(count, body);
}

}  // namespace kestrova::capture
