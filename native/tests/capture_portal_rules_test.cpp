// The portal source's conversation with a desktop portal, in a real Wayland
// session (headless sway) for the focus, against a portal played by the test
// on a private bus: GNOME's portal cannot run here, and its answers
// (dismissal, refusal with and without the focus) are what this covers.
//
// The test runs itself again inside a bus of its own whose configuration
// has no service directories, so no real portal can be started by the bus:
// first there is no portal at all, then the played one owns the portal's
// name. The played portal answers on its own thread and connection, as the
// real one would from its own process.
#include "played_portal.h"

namespace {

TEST(PortalRules, TheWholeConversation) {
    setenv("KESTROVA_CAPTURE", "portal", 1);
    OwnWindow own;
    ASSERT_TRUE(own.focused()) << "the test's window never got the focus";

    // No portal on the bus (and none that the bus could start).
    EXPECT_NE(capture_error().find("No desktop portal is running"), std::string::npos)
        << capture_error();

    PlayedPortal portal;
    // An image: the application registered first, a non-interactive request,
    // the file read and removed.
    {
        const cap::ScreenshotResult shot = cap::take_screenshot(false);
        EXPECT_EQ(shot.width, 1280u);
        EXPECT_EQ(shot.height, 720u);
        std::lock_guard lock(portal.mutex_);
        EXPECT_EQ(portal.registered, std::vector<std::string>{"com.corvane.tracker"});
        ASSERT_GE(portal.calls.size(), 2u);
        EXPECT_EQ(portal.calls[0], "Register");
        EXPECT_EQ(portal.interactive, std::vector<bool>{false});
        EXPECT_FALSE(fs::exists(portal.last_file)) << "the portal's file was left behind";
    }

    // A link in place of the file is not read, and not removed.
    portal.answer_with_link = true;
    EXPECT_NE(capture_error().find("cannot be opened"), std::string::npos) << capture_error();
    {
        std::lock_guard lock(portal.mutex_);
        EXPECT_TRUE(fs::is_symlink(portal.last_file));
    }
    portal.answer_with_link = false;

    // Dismissed by the user: an error, and the next capture asks again.
    portal.next_code = 1;
    EXPECT_NE(capture_error().find("dismissed"), std::string::npos);
    EXPECT_NE(capture_error().find("dismissed"), std::string::npos);
    EXPECT_EQ(portal.requests, 4);

    // Refused while another window has the focus: not the user's answer.
    portal.next_code = 2;
    {
        OtherWindow other;
        ASSERT_TRUE(pump_until([&] { return !own.focused(); }, 10'000))
            << "the other window never took the focus";
        const std::string first = capture_error();
        EXPECT_NE(first.find("did not have the focus"), std::string::npos) << first;
        EXPECT_EQ(portal.requests, 5);
        // Later captures without the focus do not ask.
        EXPECT_EQ(capture_error(), first);
        EXPECT_EQ(portal.requests, 5);
    }
    ASSERT_TRUE(pump_until([&] { return own.focused(); }, 10'000)) << "the focus never came back";

    // With the focus the portal is asked again; a refusal now is final.
    EXPECT_EQ(capture_error(), cap::kScreenshotsNotAllowed);
    EXPECT_EQ(portal.requests, 6);
    portal.next_code = 0;
    EXPECT_EQ(capture_error(), cap::kScreenshotsNotAllowed);
    EXPECT_EQ(portal.requests, 6) << "the portal was asked again after the user's refusal";
    unsetenv("KESTROVA_CAPTURE");
}

}  // namespace

int main(int argc, char** argv) {
    return run_with_played_portal_bus(argc, argv, "kestrova-portal-rules-test");
}
