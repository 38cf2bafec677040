// The probe's record as the command's JSON result; shared by every platform.
#include "probe/probe.h"

namespace kestrova::probe {

nlohmann::ordered_json to_json(const ActiveAppInfo& info) {
    nlohmann::ordered_json j;
    j["app_name"] = info.app_name;
    j["title"] = info.title;
    j["process_id"] = info.process_id;
    return j;
}

}  // namespace kestrova::probe
