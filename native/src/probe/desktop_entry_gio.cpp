// Desktop-entry lookup through GIO: the entry whose program is the
// executable. The index (canonical program path -> entry name) is built on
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

class DesktopEntryIndex {
  public:
    std::optional<std::string> name_for(const std::string& target) {
        std::lock_guard<std::mutex> lock(mutex_);
        watch();
        // Deliver a pending "changed" (it sets stale_) before looking.
        while (g_main_context_iteration(context_, FALSE)) {
        }
        if (stale_) rebuild();
        const auto it = names_.find(target);
        if (it == names_.end()) return std::nullopt;
        return it->second;
    }

  private:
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
        }
    }

    std::mutex mutex_;
    GMainContext* context_ = nullptr;
    GAppInfoMonitor* monitor_ = nullptr;
    bool stale_ = true;
    std::map<std::string, std::string> names_;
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

}  // namespace kestrova::probe
