#include "sleep/watch_core.h"

namespace kestrova::sleep {

bool is_from_logind(const char* sender, std::string_view logind_owner) {
    return sender != nullptr && !logind_owner.empty() && logind_owner == sender;
}

WatchCore::WatchCore(WatchPort& port, std::shared_ptr<const std::atomic<bool>> is_tracking,
                     const ClockPair& clocks)
    : port_(port), is_tracking_(std::move(is_tracking)), clocks_(clocks) {}

void WatchCore::logind_available(bool available) {
    if (available == logind_) return;
    logind_ = available;
    if (!available) {
        // logind has gone (it restarted, or the bus connection closed): its
        // inhibitor means nothing now, and it will not announce the wake of
        // a sleep it was preparing or in. The page was told of that sleep,
        // so the wake is reported here, now that this process runs again;
        // the clocks tell how long the system was really asleep, since the
        // time since the sleep began includes any time awake before logind
        // went. A shutdown it announced goes on without it (the program is
        // ending already).
        if (phase_ == Phase::preparing) port_.cancel_ready_deadline();
        const bool wake_unannounced = phase_ != Phase::awake && announced_;
        phase_ = Phase::awake;
        announced_ = false;
        if (inhibitor_held_) {
            port_.release_inhibitor();
            inhibitor_held_ = false;
        }
        if (wake_unannounced) {
            const ClockReading now = clocks_.now();
            const auto asleep =
                (now.boottime - now.monotonic) - (sleep_began_.boottime - sleep_began_.monotonic);
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(asleep).count();
            port_.emit({{"sleeping", false}, {"slept_seconds", seconds > 0 ? seconds : 0}});
        }
    }
    tracking_changed();
}

void WatchCore::tracking_changed() {
    if (phase_ == Phase::awake) {
        if (tracking() && logind_ && !inhibitor_held_) {
            inhibitor_held_ = port_.take_inhibitor();
        } else if (!tracking() && inhibitor_held_) {
            port_.release_inhibitor();
            inhibitor_held_ = false;
        }
    }
    update_gap_checks();
}

void WatchCore::prepare_for_sleep(bool start) {
    if (!logind_) return;
    if (start) {
        if (phase_ != Phase::awake) return;
        sleep_began_ = clocks_.now();
        if (!tracking() && !inhibitor_held_) {
            // No session to end: the sleep goes unannounced.
            phase_ = Phase::asleep;
            announced_ = false;
            update_gap_checks();
            return;
        }
        phase_ = Phase::preparing;
        announced_ = true;
        update_gap_checks();
        port_.arm_ready_deadline();
        port_.emit({{"sleeping", true}});
        return;
    }
    // A wake without a sleep we saw begin, or one during a shutdown.
    if (phase_ == Phase::awake || phase_ == Phase::shutting_down) return;
    if (phase_ == Phase::preparing) {
        // The sleep was called off before the page was ready.
        port_.cancel_ready_deadline();
        let_sleep();
    }
    phase_ = Phase::awake;
    if (announced_) {
        const auto slept = clocks_.now().boottime - sleep_began_.boottime;
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(slept).count();
        port_.emit({{"sleeping", false}, {"slept_seconds", seconds > 0 ? seconds : 0}});
    }
    announced_ = false;
    // A session still running (the page did not end it) is held again.
    tracking_changed();
}

void WatchCore::prepare_for_shutdown(bool start) {
    if (!logind_) return;
    if (start) {
        if (phase_ == Phase::shutting_down) return;
        if (!tracking() && !inhibitor_held_) return;  // no session: nothing to end first
        // A sleep being prepared is overtaken: the program ends instead.
        if (phase_ == Phase::preparing) port_.cancel_ready_deadline();
        phase_ = Phase::shutting_down;
        announced_ = false;
        update_gap_checks();
        port_.shutdown_coming();
        return;
    }
    if (phase_ != Phase::shutting_down) return;
    phase_ = Phase::awake;
    tracking_changed();
}

void WatchCore::sleep_ready() {
    if (phase_ != Phase::preparing) return;
    port_.cancel_ready_deadline();
    let_sleep();
}

void WatchCore::ready_deadline_passed() {
    if (phase_ != Phase::preparing) return;
    let_sleep();
}

void WatchCore::let_sleep() {
    phase_ = Phase::asleep;
    if (inhibitor_held_) {
        port_.release_inhibitor();
        inhibitor_held_ = false;
    }
}

void WatchCore::update_gap_checks() {
    const bool on = !logind_ && phase_ == Phase::awake && tracking();
    if (on == gap_checks_on_) return;
    gap_checks_on_ = on;
    // Comparing starts afresh: a sleep outside the session is not reported.
    if (on) gaps_.restart(clocks_.now());
    port_.set_gap_checks(on);
}

void WatchCore::gap_check() {
    if (!gap_checks_on_) return;
    if (!tracking()) {
        update_gap_checks();
        return;
    }
    if (const auto found = gaps_.check(clocks_.now())) {
        port_.emit({{"sleeping", false}, {"slept_seconds", found->slept_seconds}});
    }
}

}  // namespace kestrova::sleep
