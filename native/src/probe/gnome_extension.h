// The GNOME Shell extension's uuids: the ES-module form that GNOME Shell 45
// and later load, and the form of GNOME Shell 43 and 44. Fixed by the build
// (native/CMakeLists.txt); the shell knows the extension by them.
#pragma once

#include <string_view>

namespace kestrova::probe {

inline constexpr std::string_view kGnomeExtensionUuid = KESTROVA_GNOME_EXTENSION_UUID;
inline constexpr std::string_view kGnomeLegacyExtensionUuid = KESTROVA_GNOME_LEGACY_EXTENSION_UUID;

}  // namespace kestrova::probe
