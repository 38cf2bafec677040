// get_active_app in a real GNOME Shell session (headless, scripts/with-gnome):
// the focused window as our shell extension tells it, named through the
// desktop entry of its app id, with its pid and title; a focus change (the
// test-only helper extension moves it) and a title change are followed; the
// tracker's own window is "Kestrova"; a program that does not own the
// tracker's bus name is refused. The notice tests run in sessions of their
// own (--gtest_filter), one per way the extension can be missing.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "common/app_id.h"
#include "desktop_probe.h"
#include "probe/focus_services.h"
#include "probe/gnome_extension.h"
#include "probe/probe.h"
#include "wayland_client.h"

namespace kestrova::probe {
namespace {

using kestrova::testing::DesktopEntries;
using kestrova::testing::probe_for_title;
using kestrova::testing::probe_until;
using kestrova::testing::repeat;
using kestrova::testing::run_command;
using kestrova::testing::TestWindow;
using kestrova::testing::Tracker;

std::string helper(const std::string& method_and_args) {
    return run_command(
        "gdbus call --session --dest org.gnome.Shell --object-path /com/corvane/tracker/TestHelper "
        "--method com.corvane.tracker.TestHelper." +
        method_and_args + " 2>&1");
}

// Asks the helper extension to focus the window with this app id, until
// the shell says it has the focus: the shell knows a new window a moment
// after the client saw it mapped, and one activated before the shell showed
// it loses the focus again. (GNOME Shell gives a new window the focus only
// when it comes with the user's input.)
void focus(const std::string& app_id, int seconds = 5) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        helper("Activate '" + app_id + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (helper("Focused").find("('" + app_id + "',)") != std::string::npos) return;
    }
    FAIL() << "no focused window " << app_id << ": " << helper("List");
}

// The shell's state of an extension (1 enabled, 2 disabled, 4 out of date),
// from its ListExtensions view; 0 when the shell does not know it.
std::string extension_info(std::string_view uuid) {
    return run_command(
        "gdbus call --session --dest org.gnome.Shell --object-path /org/gnome/Shell --method "
        "org.gnome.Shell.Extensions.GetExtensionInfo '" +
        std::string(uuid) + "' 2>&1");
}

// The installed tracker's bus name and the demo build's, whichever of the
// two this build is.
std::string installed_name() {
    std::string id(kAppId);
    const std::string devel = ".Devel";
    if (id.ends_with(devel)) id.resize(id.size() - devel.size());
    return id;
}

// A second connection of this process takes `name` and asks the extension
// for the focus: "answered", or the D-Bus error's name.
std::string ask_as(const std::string& name) {
    GError* error = nullptr;
    char* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (bus == nullptr) return "no bus";
    GVariant* owned = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", name.c_str(), 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    std::string result;
    guint32 code = 0;
    if (owned != nullptr) {
        g_variant_get(owned, "(u)", &code);
        g_variant_unref(owned);
    }
    if (code != 1) {
        result = "name not taken";
    } else {
        // The extension learns of the new owner from the bus's signal.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.gnome.Shell", "/com/corvane/tracker/Focus", "com.corvane.tracker.Focus1",
            "GetFocus", nullptr, G_VARIANT_TYPE("(bsus)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
            &error);
        if (reply != nullptr) {
            result = "answered";
            g_variant_unref(reply);
        } else {
            char* remote = g_dbus_error_get_remote_error(error);
            result = remote != nullptr ? remote : error->message;
            g_free(remote);
        }
    }
    if (error != nullptr) g_error_free(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return result;
}

template <typename Pred>
bool wait_until(Pred pred, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class ProbeGnome : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        entries_ = new DesktopEntries("probe-gnome");
        start_focus_services();
    }
    static void TearDownTestSuite() {
        stop_focus_services();
        delete entries_;
    }
    static DesktopEntries* entries_;
};
DesktopEntries* ProbeGnome::entries_ = nullptr;

// --focus-extension present (the default): the extension is on disk but not
// enabled; the tracker's start enables it.
TEST_F(ProbeGnome, NamesTheFocusedWindowWithPidAndTitle) {
    ASSERT_TRUE(wait_until([] {
        return extension_info(kGnomeLegacyExtensionUuid).find("'state': <1.0>") !=
               std::string::npos;
    })) << "the extension was not enabled at start: "
        << extension_info(kGnomeLegacyExtensionUuid);
    EXPECT_EQ(focus_notice(), "");
    struct Case {
        const char* name;
        std::string app_id, title;
        std::string app_name, reported_title;
    };
    const Case cases[] = {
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
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window(c.app_id, c.title);
        focus(c.app_id);
        const ActiveAppInfo info = probe_for_title(c.reported_title);
        EXPECT_EQ(info.app_name, c.app_name);
        EXPECT_EQ(info.title, c.reported_title);
        EXPECT_EQ(info.process_id, static_cast<std::uint32_t>(window.pid()));
    }
}

TEST_F(ProbeGnome, FollowsFocusAndTitleChanges) {
    TestWindow editor("org.kestrova.TestEditor", "draft.md");
    focus("org.kestrova.TestEditor");
    EXPECT_EQ(probe_for_title("draft.md").app_name, "Test Editor");
    TestWindow plain("kestrova-plain", "second window");
    focus("kestrova-plain");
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

TEST_F(ProbeGnome, TheTrackersOwnWindowIsKestrova) {
    const auto appdata = entries_->root() / "appdata";
    std::filesystem::create_directories(appdata);
    Tracker tracker(appdata);
    // The tracker's window takes a while: WebKit starts its processes first.
    focus(KESTROVA_TRACKER_APP_ID, 30);
    const ActiveAppInfo info =
        probe_until([](const ActiveAppInfo& i) { return i.title == "Kestrova Tracker"; }, 30);
    EXPECT_EQ(info.app_name, "Kestrova");
    EXPECT_EQ(info.title, "Kestrova Tracker");
    EXPECT_EQ(info.process_id, static_cast<std::uint32_t>(tracker.pid()));
}

TEST_F(ProbeGnome, OnlyTheOwnerOfTheTrackersNameIsAnswered) {
    TestWindow window("kestrova-plain", "secret title");
    focus("kestrova-plain");
    EXPECT_EQ(probe_for_title("secret title").app_name, "kestrova-plain");
    // gdbus is another connection of the same user: refused, and nothing of
    // the window in the answer.
    const std::string out = run_command(
        "gdbus call --session --dest org.gnome.Shell --object-path /com/corvane/tracker/Focus "
        "--method com.corvane.tracker.Focus1.GetFocus 2>&1");
    EXPECT_NE(out.find("AccessDenied"), std::string::npos) << out;
    EXPECT_EQ(out.find("secret title"), std::string::npos) << out;
    // While the installed tracker's name is held, the demo build's name,
    // which any program may take, opens nothing.
    EXPECT_EQ(ask_as(installed_name() + ".Devel"), "org.freedesktop.DBus.Error.AccessDenied");
}

// --focus-extension late: installed after the shell started, the shell does
// not know it until the next login.
TEST_F(ProbeGnome, InstalledDuringTheLoginAsksForANewLogin) {
    ASSERT_TRUE(wait_until([] { return !focus_notice().empty(); }));
    EXPECT_EQ(focus_notice(), kNoticeLogOut);
    TestWindow window("kestrova-plain", "unseen");
    const ActiveAppInfo info = get_active_app();
    EXPECT_EQ(info.app_name, "Desktop Workspace");
    EXPECT_EQ(info.title, "Active Session");
    EXPECT_EQ(info.process_id, 0u);
}

// --extensions-off: the user turned extensions off.
TEST_F(ProbeGnome, ExtensionsTurnedOffSaySo) {
    ASSERT_TRUE(wait_until([] { return !focus_notice().empty(); }));
    EXPECT_EQ(focus_notice(), kNoticeExtensionsOff);
    TestWindow window("kestrova-plain", "unseen");
    EXPECT_EQ(get_active_app().app_name, "Desktop Workspace");
}

// --focus-extension present, without the test's own services: the real
// tracker takes its bus name at start and has the shell enable the
// extension, which then answers it.
TEST(TrackerOnGnome, EnablesTheExtensionAtStartAndOwnsItsName) {
    DesktopEntries entries("tracker-gnome");
    const auto appdata = entries.root() / "appdata";
    std::filesystem::create_directories(appdata);
    ASSERT_EQ(extension_info(kGnomeLegacyExtensionUuid).find("'state': <1.0>"), std::string::npos)
        << "the session enabled the extension before the tracker started";
    Tracker tracker(appdata);
    EXPECT_TRUE(wait_until(
        [] {
            return extension_info(kGnomeLegacyExtensionUuid).find("'state': <1.0>") !=
                   std::string::npos;
        },
        30))
        << extension_info(kGnomeLegacyExtensionUuid);
    const std::string pid = run_command(
        "gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus "
        "--method org.freedesktop.DBus.GetConnectionUnixProcessID " +
        std::string(KESTROVA_TRACKER_APP_ID) + " 2>&1");
    EXPECT_EQ(pid, "(uint32 " + std::to_string(tracker.pid()) + ",)\n");
}

// --focus-extension enabled, no tracker: the demo build (make run) is
// answered under its own name while no installed tracker holds the other.
TEST(TrackerOnGnome, TheDemoBuildsNameIsAnsweredWhileTheInstalledOneIsFree) {
    ASSERT_TRUE(wait_until([] {
        return extension_info(kGnomeLegacyExtensionUuid).find("'state': <1.0>") !=
               std::string::npos;
    }));
    EXPECT_EQ(ask_as(installed_name() + ".Devel"), "answered");
    EXPECT_EQ(ask_as("org.example.SomeoneElse"), "org.freedesktop.DBus.Error.AccessDenied");
}

}  // namespace
}  // namespace kestrova::probe
