#include "sleep/sleep.h"

namespace kestrova::sleep {
namespace {

std::atomic<SleepWatch*> process_watch{nullptr};

}  // namespace

void session_started(const std::shared_ptr<const std::atomic<bool>>& is_tracking,
                     const EventSink& emit, const ShutdownSink& on_shutdown) {
    // One AppContext per process, so the flag of the first call is the flag
    // of every call.
    static SleepWatch watch(is_tracking, emit, WatchOptions{.log = {}, .on_shutdown = on_shutdown});
    process_watch.store(&watch);
    watch.tracking_changed();
}

void session_stopped() {
    if (SleepWatch* watch = process_watch.load()) watch->tracking_changed();
}

void sleep_ready() {
    if (SleepWatch* watch = process_watch.load()) watch->sleep_ready();
}

}  // namespace kestrova::sleep
