// get_active_app in a real KWin session (headless, scripts/with-kde): the
// active window from KDE's window-management list when KWin grants it to
// this program (--grant, as the installed desktop entry does), else from
// the KWin script that the tracker loads while a work session runs. In
// both: the window's desktop entry name, pid and title, a focus change (a
// one-shot KWin script moves it) and a title change are followed; the
// tracker's own window is "Kestrova". The script's reports are taken only
// from KWin, and the script is gone after the session.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/app_id.h"
#include "desktop_probe.h"
#include "probe/focus_services.h"
#include "probe/foreground.h"
#include "probe/probe.h"
#include "wayland_client.h"

namespace kestrova::probe {
namespace {

namespace fs = std::filesystem;
using kestrova::testing::DesktopEntries;
using kestrova::testing::probe_for_title;
using kestrova::testing::probe_until;
using kestrova::testing::repeat;
using kestrova::testing::run_command;
using kestrova::testing::TestWindow;
using kestrova::testing::Tracker;

std::string scripting(const std::string& method_and_args) {
    return run_command(
        "gdbus call --session --dest org.kde.KWin --object-path /Scripting --method "
        "org.kde.kwin.Scripting." +
        method_and_args + " 2>&1");
}

// Runs a one-shot KWin script that activates the first window whose app id
// (desktop file name or resource class) is app_id.
void focus(const std::string& app_id) {
    static int count = 0;
    const std::string name = "kestrova-test-focus-" + std::to_string(++count);
    const fs::path path =
        fs::temp_directory_path() / (name + "-" + std::to_string(getpid()) + ".js");
    std::ofstream(path)
        << "(function () {\n"
           "  const plasma6 = workspace.windowList !== undefined;\n"
           "  const all = plasma6 ? workspace.windowList() : workspace.clientList();\n"
           "  for (const w of all) {\n"
           "    if (w.desktopFileName === '"
        << app_id << "' || w.resourceClass === '" << app_id
        << "') {\n"
           "      if (plasma6) workspace.activeWindow = w; else workspace.activeClient = w;\n"
           "      break;\n"
           "    }\n"
           "  }\n"
           "})();\n";
    const std::string loaded = scripting("loadScript '" + path.string() + "' '" + name + "'");
    ASSERT_EQ(loaded.find("(-1,)"), std::string::npos) << loaded;
    scripting("start");
    // The script runs at start; unloading it removes nothing it did.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    scripting("unloadScript '" + name + "'");
    fs::remove(path);
}

struct Case {
    const char* name;
    std::string app_id, title;
    std::string app_name, reported_title;
};

const Case kCases[] = {
    {"entry named after the app id", "org.kestrova.TestEditor",
     "notes.txt \xE2\x80\x94 Test Editor", "Test Editor", "notes.txt \xE2\x80\x94 Test Editor"},
    {"entry by StartupWMClass, any case", "kestrova-viewer", "holiday.png", "Picture Viewer",
     "holiday.png"},
    {"no entry: the app id itself", "kestrova-plain", "Plain window", "kestrova-plain",
     "Plain window"},
    // 300 UTF-16 units (two UTF-8 bytes each) are cut to 254.
    {"long title", "kestrova-plain", repeat("\xC3\xA9", 300), "kestrova-plain",
     repeat("\xC3\xA9", 254)},
};

class ProbeKde : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { entries_ = new DesktopEntries("probe-kde"); }
    static void TearDownTestSuite() {
        stop_focus_services();
        delete entries_;
    }

    void names_every_case() {
        for (const Case& c : kCases) {
            SCOPED_TRACE(c.name);
            TestWindow window(c.app_id, c.title);
            const ActiveAppInfo info = probe_for_title(c.reported_title);
            EXPECT_EQ(info.app_name, c.app_name);
            EXPECT_EQ(info.title, c.reported_title);
            EXPECT_EQ(info.process_id, static_cast<std::uint32_t>(window.pid()));
        }
    }

    void follows_focus_and_title() {
        TestWindow editor("org.kestrova.TestEditor", "draft.md");
        EXPECT_EQ(probe_for_title("draft.md").app_name, "Test Editor");
        TestWindow plain("kestrova-plain", "second window");
        ActiveAppInfo info = probe_for_title("second window");
        EXPECT_EQ(info.app_name, "kestrova-plain");
        EXPECT_EQ(info.process_id, static_cast<std::uint32_t>(plain.pid()));

        focus("org.kestrova.TestEditor");
        info = probe_for_title("draft.md");
        EXPECT_EQ(info.app_name, "Test Editor");
        EXPECT_EQ(info.process_id, static_cast<std::uint32_t>(editor.pid()));

        editor.set_title("draft.md (saved)");
        info = probe_for_title("draft.md (saved)");
        EXPECT_EQ(info.app_name, "Test Editor");
        EXPECT_EQ(info.title, "draft.md (saved)");
    }

    void names_the_trackers_own_window() {
        const auto appdata = entries_->root() / "appdata";
        fs::create_directories(appdata);
        Tracker tracker(appdata);
        const ActiveAppInfo info =
            probe_until([](const ActiveAppInfo& i) { return i.title == "Kestrova Tracker"; }, 30);
        EXPECT_EQ(info.app_name, "Kestrova");
        EXPECT_EQ(info.title, "Kestrova Tracker");
        EXPECT_EQ(info.process_id, static_cast<std::uint32_t>(tracker.pid()));
    }

    static DesktopEntries* entries_;
};
DesktopEntries* ProbeKde::entries_ = nullptr;

// --grant: KWin offers this program its window list.
TEST_F(ProbeKde, GrantedListNamesTheActiveWindow) {
    ASSERT_TRUE(wayland_offers_plasma_list()) << "KWin did not grant the window list";
    names_every_case();
}
TEST_F(ProbeKde, GrantedListFollowsFocusAndTitle) { follows_focus_and_title(); }
TEST_F(ProbeKde, GrantedListNamesTheTrackersOwnWindow) { names_the_trackers_own_window(); }

// Without the grant: the focus script, loaded for the work session.
class ProbeKdeScript : public ProbeKde {
  protected:
    static void SetUpTestSuite() {
        ProbeKde::SetUpTestSuite();
        start_focus_services();
    }
    void SetUp() override {
        ASSERT_FALSE(wayland_offers_plasma_list()) << "this run was not meant to be granted";
        begin_focus_reports();
        ASSERT_TRUE(wait_for_script(true)) << scripting("isScriptLoaded 'kestrova-focus'");
    }
    void TearDown() override {
        end_focus_reports();
        EXPECT_TRUE(wait_for_script(false)) << "the focus script is still loaded after the session";
    }
    static bool wait_for_script(bool loaded) {
        const std::string want = loaded ? "(true,)" : "(false,)";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            if (scripting("isScriptLoaded 'kestrova-focus'").find(want) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }
};

TEST_F(ProbeKdeScript, NamesTheActiveWindow) { names_every_case(); }
TEST_F(ProbeKdeScript, FollowsFocusAndTitle) { follows_focus_and_title(); }
TEST_F(ProbeKdeScript, NamesTheTrackersOwnWindow) { names_the_trackers_own_window(); }

TEST_F(ProbeKdeScript, ReportsFromAnyoneButKWinAreRefused) {
    TestWindow window("kestrova-plain", "the real window");
    EXPECT_EQ(probe_for_title("the real window").app_name, "kestrova-plain");
    const std::string out = run_command(
        "gdbus call --session --dest " + std::string(kAppId) +
        " --object-path /com/corvane/tracker/Focus --method "
        "com.corvane.tracker.FocusReports1.WindowActivated 'forged' '1' 'forged title' 2>&1");
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
    const ActiveAppInfo info = get_active_app();
    EXPECT_EQ(info.title, "the real window");
    EXPECT_EQ(info.app_name, "kestrova-plain");
}

TEST_F(ProbeKdeScript, NothingIsReportedOnceTheSessionStopped) {
    TestWindow window("kestrova-plain", "during the session");
    EXPECT_EQ(probe_for_title("during the session").app_name, "kestrova-plain");
    end_focus_reports();
    ASSERT_TRUE(wait_for_script(false));
    const ActiveAppInfo info = get_active_app();
    EXPECT_EQ(info.app_name, "Desktop Workspace");
    EXPECT_EQ(info.title, "Active Session");
    EXPECT_EQ(info.process_id, 0u);
    begin_focus_reports();  // TearDown stops it again
    ASSERT_TRUE(wait_for_script(true));
}

TEST_F(ProbeKdeScript, StoppingTheServicesUnloadsTheScript) {
    stop_focus_services();  // as the tracker does on its way out
    EXPECT_TRUE(wait_for_script(false)) << "the focus script outlived the tracker";
    start_focus_services();
    begin_focus_reports();  // TearDown stops it again
    ASSERT_TRUE(wait_for_script(true));
}

}  // namespace
}  // namespace kestrova::probe
