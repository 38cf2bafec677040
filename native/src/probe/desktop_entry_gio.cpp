// Desktop-entry lookup through GIO: the entry whose program is the
// executable, or (Wayland) the entry of an application id. The index (canonical program path -> entry name) is built on
// the first lookup and kept; GIO's application-info monitor says when an
// applications directory changed (GIO follows XDG_DATA_HOME and XDG_DATA_DIRS
// and watches them), and the next lookup builds the index anew. A lookup
// itself touches no file.
//
// The monitor delivers its signal in a main context of our own, which each
// lookup dispatches without blocking: the probe never runs the window's main
// loop from inside a command, and needs none to notice changes.
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <stdlib.h>

#include <map>
#include <memory>
#include <mutex>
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

// What a Wayland app_id is compared with: desktop ids and StartupWMClass
// values are matched without regard to ASCII case.
std::string fold_case(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = g_ascii_tolower(c);
    return out;
}

class DesktopEntryIndex {
  public:
    std::optional<std::string> name_for(const std::string& target) {
        std::lock_guard<std::mutex> lock(mutex_);
        refresh();
        return find(names_, target);
    }

    // The entry "<app_id>.desktop", else the one whose StartupWMClass is the id.
    std::optional<std::string> name_for_app_id(const std::string& app_id) {
        std::lock_guard<std::mutex> lock(mutex_);
        refresh();
        const std::string key = fold_case(app_id);
        if (auto name = find(by_desktop_id_, key)) return name;
        return find(by_wm_class_, key);
    }

  private:
    static std::optional<std::string> find(const std::map<std::string, std::string>& map,
                                           const std::string& key) {
        const auto it = map.find(key);
        if (it == map.end()) return std::nullopt;
        return it->second;
    }

    void refresh() {
        watch();
        // Deliver a pending "changed" (it sets stale_) before looking.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (stale_) rebuild();
    }

    void watch() {
        if (context_ != nullptr) return;
        context_ = g_main_context_new();
        g_main_context_push_thread_default(context_);
        monitor_ = g_app_info_monitor_get();  // kept for the life of the process
        g_main_context_pop_thread_default(context_);
        g_signal_connect(monitor_, "changed", G_CALLBACK(+[](GAppInfoMonitor*, gpointer self) {
                             static_cast<DesktopEntryIndex*>(self)->stale_ = true;
                         }),
                         this);
    }

    // Entries in GIO's order; the first entry that names a program wins.
    void rebuild() {
        stale_ = false;
        names_.clear();
        by_desktop_id_.clear();
        by_wm_class_.clear();
        std::unique_ptr<GList, AppListDeleter> apps(g_app_info_get_all());
        for (GList* it = apps.get(); it != nullptr; it = it->next) {
            if (!G_IS_DESKTOP_APP_INFO(it->data)) continue;
            auto* app = G_APP_INFO(it->data);
            const char* name = g_app_info_get_name(app);
            if (name == nullptr || *name == '\0') continue;
            if (auto exec = canonical_program(g_app_info_get_executable(app))) {
                names_.emplace(*exec, name);
            }
            GString_ try_exec(g_desktop_app_info_get_string(G_DESKTOP_APP_INFO(app), "TryExec"));
            if (auto program = canonical_program(try_exec.get())) names_.emplace(*program, name);
            if (const char* id = g_app_info_get_id(app); id != nullptr) {
                std::string_view desktop_id(id);
                if (desktop_id.ends_with(".desktop")) desktop_id.remove_suffix(8);
                by_desktop_id_.emplace(fold_case(desktop_id), name);
            }
            const char* wm_class = g_desktop_app_info_get_startup_wm_class(G_DESKTOP_APP_INFO(app));
            if (wm_class != nullptr && *wm_class != '\0') by_wm_class_.emplace(fold_case(wm_class), name);
        }
    }

    std::mutex mutex_;
    GMainContext* context_ = nullptr;
    GAppInfoMonitor* monitor_ = nullptr;
    bool stale_ = true;
    std::map<std::string, std::string> names_;          // canonical program -> name
    std::map<std::string, std::string> by_desktop_id_;  // folded desktop id -> name
    std::map<std::string, std::string> by_wm_class_;    // folded StartupWMClass -> name
};

DesktopEntryIndex& index() {
    // Never destroyed: GIO's monitor lives as long as the process.
    static auto* instance = new DesktopEntryIndex;
    return *instance;
}

}  // namespace

std::optional<std::string> desktop_entry_name_for(const std::string& exe_path) {
    std::unique_ptr<char, decltype(&::free)> real_exe(::realpath(exe_path.c_str(), nullptr),
                                                      &::free);
    return index().name_for(real_exe ? std::string(real_exe.get()) : exe_path);
}

std::optional<std::string> desktop_entry_name_for_app_id(const std::string& app_id) {
    // An id with a path separator names no desktop entry.
    if (app_id.empty() || app_id.find('/') != std::string::npos) return std::nullopt;
    return index().name_for_app_id(app_id);
}

}  // namespace kestrova::probe
