// Desktop-entry lookup through GIO: the entry whose program is the
// executable. GIO keeps its own index of the application directories (it
// follows XDG_DATA_HOME and XDG_DATA_DIRS and watches them for changes);
// every object taken from it here is released before returning.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "probe/foreground.h"

namespace kestrova::probe {
namespace {

struct GFreeDeleter {
    void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

struct AppListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

// The canonical path of a program as a desktop entry names it: absolute
// paths as they are, bare names looked up on PATH; symlinks resolved.
std::optional<std::string> canonical_program(const char* program) {
    if (program == nullptr || *program == '\0') return std::nullopt;
    GString_ found(g_find_program_in_path(program));
    if (!found) return std::nullopt;
    std::unique_ptr<char, decltype(&::free)> real(::realpath(found.get(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

}  // namespace

std::optional<std::string> desktop_entry_name_for(const std::string& exe_path) {
    std::unique_ptr<char, decltype(&::free)> real_exe(::realpath(exe_path.c_str(), nullptr),
                                                      &::free);
    const std::string target = real_exe ? std::string(real_exe.get()) : exe_path;

    std::unique_ptr<GList, AppListDeleter> apps(g_app_info_get_all());
    for (GList* it = apps.get(); it != nullptr; it = it->next) {
        if (!G_IS_DESKTOP_APP_INFO(it->data)) continue;
        auto* app = G_APP_INFO(it->data);
        auto* desktop = G_DESKTOP_APP_INFO(it->data);
        bool matches = canonical_program(g_app_info_get_executable(app)) == target;
        if (!matches) {
            GString_ try_exec(g_desktop_app_info_get_string(desktop, "TryExec"));
            matches = canonical_program(try_exec.get()) == target;
        }
        if (matches) {
            const char* name = g_app_info_get_name(app);
            if (name != nullptr && *name != '\0') return std::string(name);
        }
    }
    return std::nullopt;
}

}  // namespace kestrova::probe
