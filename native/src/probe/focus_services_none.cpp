// The focus services of platforms whose probe needs none (Windows: the
// foreground window is read directly): nothing to start, no notice.
#include "probe/focus_services.h"

namespace kestrova::probe {

void start_focus_services() {}
void begin_focus_reports() {}
void end_focus_reports() {}
void stop_focus_services() {}
std::string focus_notice() { return {}; }

}  // namespace kestrova::probe
