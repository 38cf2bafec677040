#include "tracker/tracker.h"

#include <algorithm>
#include <cmath>

namespace kestrova::tracker {

std::atomic<std::uint64_t> mouse_events_total{0};
std::atomic<std::uint64_t> keyboard_events_total{0};
std::atomic<bool> input_not_counted{false};

AppContext::AppContext(std::shared_ptr<const MonotonicClock> clock)
    : clock_(std::move(clock)), shared_(std::make_shared<TrackerShared>()) {}

nlohmann::ordered_json to_json(const TrackerMetrics& metrics) {
    nlohmann::ordered_json j;
    j["is_tracking"] = metrics.is_tracking;
    j["elapsed_seconds"] = metrics.elapsed_seconds;
    j["idle_seconds"] = metrics.idle_seconds;
    j["mouse_events_count"] = metrics.mouse_events_count;
    j["keyboard_events_count"] = metrics.keyboard_events_count;
    j["activity_score"] = metrics.activity_score;
    if (!metrics.input_counted) j["input_counted"] = false;
    return j;
}

std::uint64_t base_interval_seconds(std::optional<std::uint64_t> interval_seconds) {
    if (!interval_seconds) return 180;
    return std::max<std::uint64_t>(*interval_seconds, 10);
}

std::uint8_t activity_score(bool is_tracking, std::uint64_t mouse_events,
                            std::uint64_t keyboard_events, std::uint64_t elapsed_seconds) {
    // Unsigned sum as the counters are kept; it wraps rather than trapping.
    const std::uint64_t events = mouse_events + keyboard_events;
    if (!is_tracking || events == 0) return 0;
    const double minutes = std::max(static_cast<double>(elapsed_seconds) / 60.0, 0.5);
    const double raw = static_cast<double>(events) / minutes * 2.2;
    const double clamped = std::max(15.0, std::min(raw, 100.0));
    return static_cast<std::uint8_t>(std::round(clamped));
}

std::uint64_t whole_seconds_between(MonotonicClock::time_point from,
                                    MonotonicClock::time_point to) {
    if (to <= from) return 0;
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(to - from).count());
}

asio::awaitable<SessionStart> start_session(AppContext& context,
                                            std::optional<std::uint64_t> interval_seconds) {
    TrackerShared& shared = *context.shared();
    SessionStart started;
    // The flag goes up before the mutex is awaited, so schedulers see it even
    // while another command holds the mutex.
    shared.is_tracking->exchange(true, std::memory_order_seq_cst);
    {
        auto held = co_await shared.started_at->mutex.lock();
        shared.started_at->value = context.clock().now();
        mouse_events_total.exchange(0, std::memory_order_seq_cst);
        keyboard_events_total.exchange(0, std::memory_order_seq_cst);
        shared.mouse_events_at_snapshot->exchange(0, std::memory_order_seq_cst);
        shared.keyboard_events_at_snapshot->exchange(0, std::memory_order_seq_cst);
        // Under the mutex: two starts at once get two numbers, in order.
        started.session = shared.session->fetch_add(1, std::memory_order_seq_cst) + 1;
    }
    started.base_interval_seconds = base_interval_seconds(interval_seconds);
    co_return started;
}

asio::awaitable<std::uint64_t> start_timer(AppContext& context,
                                           std::optional<std::uint64_t> interval_seconds) {
    co_return (co_await start_session(context, interval_seconds)).base_interval_seconds;
}

asio::awaitable<std::uint64_t> stop_timer(AppContext& context) {
    TrackerShared& shared = *context.shared();
    shared.is_tracking->exchange(false, std::memory_order_seq_cst);
    auto held = co_await shared.started_at->mutex.lock();
    shared.session->fetch_add(1, std::memory_order_seq_cst);
    std::uint64_t ran = 0;
    if (shared.started_at->value) {
        ran = whole_seconds_between(*shared.started_at->value, context.clock().now());
    }
    shared.started_at->value.reset();
    co_return ran;
}

asio::awaitable<TrackerMetrics> get_tracker_metrics(AppContext& context) {
    TrackerShared& shared = *context.shared();
    TrackerMetrics metrics;
    metrics.is_tracking = shared.is_tracking->load();
    auto held = co_await shared.started_at->mutex.lock();
    if (shared.started_at->value) {
        metrics.elapsed_seconds =
            whole_seconds_between(*shared.started_at->value, context.clock().now());
    }
    metrics.mouse_events_count = mouse_events_total.load();
    metrics.keyboard_events_count = keyboard_events_total.load();
    metrics.activity_score = activity_score(metrics.is_tracking, metrics.mouse_events_count,
                                            metrics.keyboard_events_count, metrics.elapsed_seconds);
    metrics.input_counted = !input_not_counted.load();
    co_return metrics;
}

std::array<std::uint64_t, 2> snapshot_interval(AppContext& context) {
    TrackerShared& shared = *context.shared();
    const std::uint64_t m = mouse_events_total.load();
    const std::uint64_t k = keyboard_events_total.load();
    const std::uint64_t pm =
        shared.mouse_events_at_snapshot->exchange(m, std::memory_order_seq_cst);
    const std::uint64_t pk =
        shared.keyboard_events_at_snapshot->exchange(k, std::memory_order_seq_cst);
    return {m > pm ? m - pm : 0, k > pk ? k - pk : 0};
}

}  // namespace kestrova::tracker
