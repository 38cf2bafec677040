#include "common/app_id.h"

namespace kestrova {

std::string_view app_id() { return KESTROVA_PROGRAM_APP_ID; }

}  // namespace kestrova
