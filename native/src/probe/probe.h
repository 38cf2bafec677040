// Foreground-application probe.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace kestrova::probe {

struct ActiveAppInfo {
    std::string app_name;
    std::string title;
    std::uint32_t process_id = 0;
};

// Keys in the order of the record.
nlohmann::ordered_json to_json(const ActiveAppInfo& info);

// Body of the get_active_app command. Never fails: when nothing can be
// determined it returns the fallback record. Releases everything it opened.
ActiveAppInfo get_active_app();

}  // namespace kestrova::probe
