// get_active_app in a real Wayland session (headless sway): the activated
// toplevel of the compositor's foreign-toplevel list, named through the
// desktop entry of its app_id, with its title; a focus change is followed.
// Test windows come from the wayland_window helper; desktop entries from a
// private temporary tree (XDG_DATA_HOME, XDG_DATA_DIRS), set before the
// first lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "desktop_probe.h"
#include "probe/probe.h"
#include "wayland_client.h"

extern char** environ;

namespace kestrova::probe {
namespace {

namespace fs = std::filesystem;

using kestrova::testing::probe_for_title;
using kestrova::testing::probe_until;
using kestrova::testing::repeat;
using kestrova::testing::TestWindow;

// Asks sway to focus the window with this app_id.
void focus(const std::string& app_id) {
    const std::string out =
        kestrova::testing::run_command("swaymsg '[app_id=\"" + app_id + "\"] focus' 2>&1");
    ASSERT_NE(out.find("\"success\": true"), std::string::npos) << out;
}

class ProbeWayland : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("kestrova-probe-wayland-" + std::to_string(getpid()));
        fs::create_directories(root_ / "data/applications");
        fs::create_directories(root_ / "system");
        write(root_ / "data/applications/org.kestrova.TestEditor.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\n");
        // Found by its StartupWMClass, not by its file name.
        write(root_ / "data/applications/kestrova-viewer-entry.desktop",
              "[Desktop Entry]\nType=Application\nName=Picture Viewer\nExec=true\n"
              "StartupWMClass=Kestrova-Viewer\n");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static fs::path root_;
};
fs::path ProbeWayland::root_;

TEST_F(ProbeWayland, NamesTheFocusedWindowByItsDesktopEntryOrAppId) {
    struct Case {
        const char* name;
        std::string app_id, title;
        std::string app_name, reported_title;
    };
    const Case cases[] = {
        {"entry named after the app_id", "org.kestrova.TestEditor",
         "notes.txt \xE2\x80\x94 Test Editor", "Test Editor", "notes.txt \xE2\x80\x94 Test Editor"},
        {"entry by StartupWMClass, any case", "kestrova-viewer", "holiday.png", "Picture Viewer",
         "holiday.png"},
        {"no entry: the app_id itself", "kestrova-plain", "Plain window", "kestrova-plain",
         "Plain window"},
        // The tracker's own window, by its application id: its own name,
        // whatever entries are installed.
        {"the tracker's own window", "com.corvane.tracker", "Kestrova Tracker", "Kestrova",
         "Kestrova Tracker"},
        {"entry id in another case", "ORG.KESTROVA.TESTEDITOR", "upper.txt", "Test Editor",
         "upper.txt"},
        // 300 UTF-16 units (two UTF-8 bytes each) are cut to 254.
        {"long title", "kestrova-plain", repeat("\xC3\xA9", 300), "kestrova-plain",
         repeat("\xC3\xA9", 254)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(c.app_id, c.title);
        const ActiveAppInfo info = probe_for_title(c.reported_title);
        EXPECT_EQ(info.app_name, c.app_name);
        EXPECT_EQ(info.title, c.reported_title);
        // The protocol names no process.
        EXPECT_EQ(info.process_id, 0u);
    }
}

TEST_F(ProbeWayland, FollowsAFocusChange) {
    TestWindow editor("org.kestrova.TestEditor", "draft.md");
    EXPECT_EQ(probe_for_title("draft.md").app_name, "Test Editor");
    TestWindow plain("kestrova-plain", "second window");  // a new window takes the focus
    EXPECT_EQ(probe_for_title("second window").app_name, "kestrova-plain");

    focus("org.kestrova.TestEditor");
    const ActiveAppInfo back = probe_for_title("draft.md");
    EXPECT_EQ(back.app_name, "Test Editor");
    EXPECT_EQ(back.title, "draft.md");
    focus("kestrova-plain");
    EXPECT_EQ(probe_for_title("second window").app_name, "kestrova-plain");
}

TEST_F(ProbeWayland, NoWindowIsTheFallbackRecord) {
    // Every test window of the earlier tests is closed; the test itself has none.
    const ActiveAppInfo info =
        probe_until([](const ActiveAppInfo& i) { return i.app_name == "Desktop Workspace"; });
    EXPECT_EQ(info.app_name, "Desktop Workspace");
    EXPECT_EQ(info.title, "Active Session");
    EXPECT_EQ(info.process_id, 0u);
}

}  // namespace
}  // namespace kestrova::probe
