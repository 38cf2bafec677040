#include "activity/activity.h"

namespace kestrova::activity {

void session_started(const std::shared_ptr<const std::atomic<bool>>& is_tracking) {
    // One AppContext per process, so the flag of the first call is the flag
    // of every call.
    static InputCounter counter(is_tracking);
    counter.session_started();
}

}  // namespace kestrova::activity
