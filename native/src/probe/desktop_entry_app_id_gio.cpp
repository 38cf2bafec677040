// Desktop-entry lookup by Wayland application id through GIO: the entry
// named after the id, else the one that declares it as its StartupWMClass.
// Every object taken from GIO is released before returning.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <memory>
#include <string>

#include "probe/foreground.h"

namespace kestrova::probe {
namespace {

struct ObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
struct AppListDeleter {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

std::optional<std::string> name_of(GAppInfo* app) {
    const char* name = g_app_info_get_name(app);
    if (name == nullptr || *name == '\0') return std::nullopt;
    return std::string(name);
}

}  // namespace

std::optional<std::string> desktop_entry_name_for_app_id(const std::string& app_id) {
    // An id with a path separator could name a file outside the application
    // directories; no desktop id contains one.
    if (app_id.empty() || app_id.find('/') != std::string::npos) return std::nullopt;
    const std::string desktop_id = app_id + ".desktop";
    std::unique_ptr<GDesktopAppInfo, ObjectUnref> exact(g_desktop_app_info_new(desktop_id.c_str()));
    if (exact) {
        if (auto name = name_of(G_APP_INFO(exact.get()))) return name;
    }
    std::unique_ptr<GList, AppListDeleter> apps(g_app_info_get_all());
    for (GList* it = apps.get(); it != nullptr; it = it->next) {
        if (!G_IS_DESKTOP_APP_INFO(it->data)) continue;
        const char* wm_class =
            g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(it->data));
        if (wm_class != nullptr && g_ascii_strcasecmp(wm_class, app_id.c_str()) == 0) {
            if (auto name = name_of(G_APP_INFO(it->data))) return name;
        }
    }
    return std::nullopt;
}

}  // namespace kestrova::probe
