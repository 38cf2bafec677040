// The application id of this program, fixed by the build (top-level
// CMakeLists.txt): KESTROVA_APP_ID, "com.corvane.tracker", for the installed
// program; KESTROVA_DEVEL_APP_ID, "com.corvane.tracker.Devel", for the demo
// program that `make run` and the tests start. The two are separate
// applications: each has its own instance directory, single-instance guard,
// web-view profile, window class, autostart entry and portal permissions,
// so the installed program never sees the demo's data, nor the demo the
// installed program's.
//
// The desktop matches windows to their launcher by it: the window's WM_CLASS
// and Wayland application id, the desktop entry's file name and
// StartupWMClass, the icon name and the autostart entry's file name must all
// be this one text. Desktop portals remember permissions under it too (GNOME
// keys the screenshot permission by it), so it must never change between
// versions.
//
// Each program defines app_id() in an object of its own (app_id.cpp compiled
// with KESTROVA_PROGRAM_APP_ID). Every other executable (tests, benchmarks,
// helpers) gets the installed program's id from kestrova_common's archive,
// whose definition the linker takes only when the executable has none.
#pragma once

#include <filesystem>
#include <string_view>

namespace kestrova {

std::string_view app_id();

// kAppId stands for app_id() wherever the id is used as a text:
// std::string(kAppId), kAppId == text, dir / kAppId, out << kAppId. It holds
// nothing, so it can be used from any static initialiser.
struct AppIdText {
    operator std::string_view() const { return app_id(); }
    friend bool operator==(AppIdText, std::string_view text) { return app_id() == text; }
    friend std::filesystem::path operator/(const std::filesystem::path& base, AppIdText) {
        return base / app_id();
    }
    template <class Out>
    friend auto operator<<(Out& out, AppIdText) -> decltype(out << std::string_view()) {
        return out << app_id();
    }
};
inline constexpr AppIdText kAppId{};

}  // namespace kestrova
