#include "probe/app_name.h"

#include "probe/title_text.h"

namespace kestrova::probe {

std::string file_stem(std::string_view file_name) {
    const auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::string(file_name);
    return std::string(file_name.substr(0, dot));
}

bool is_tracker_app_id(std::string_view app_id, std::string_view build_id) {
    constexpr std::string_view devel = ".Devel";
    std::string_view installed = build_id;
    if (installed.ends_with(devel)) installed.remove_suffix(devel.size());
    if (app_id == installed) return true;
    return app_id.size() == installed.size() + devel.size() && app_id.starts_with(installed) &&
           app_id.ends_with(devel);
}

bool is_valid_utf8(std::string_view bytes) {
    // Valid exactly when the lossy decoding round-trips byte for byte.
    return utf8_from_utf16(utf16_from_utf8(bytes)) == bytes;
}

std::string choose_app_name(const std::optional<std::string>& desktop_entry_name,
                            std::string_view exe_path) {
    std::string name;
    if (desktop_entry_name && !desktop_entry_name->empty()) {
        name = *desktop_entry_name;
    } else {
        const auto slash = exe_path.rfind('/');
        name = file_stem(slash == std::string_view::npos ? exe_path : exe_path.substr(slash + 1));
    }
    return is_valid_utf8(name) ? name : std::string();
}

std::string choose_app_name_for_app_id(const std::optional<std::string>& desktop_entry_name,
                                       std::string_view app_id) {
    std::string name = desktop_entry_name && !desktop_entry_name->empty() ? *desktop_entry_name
                                                                          : std::string(app_id);
    return is_valid_utf8(name) ? name : std::string();
}

}  // namespace kestrova::probe
