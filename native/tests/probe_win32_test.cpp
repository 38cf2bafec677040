// get_active_app on Windows under Wine: the Part's Win32 chain on real Wine
// windows of our own test programs, each with a version resource of its own
// (or none), including one named ApplicationFrameHost.exe whose focus is in
// another process's child window.
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>

#include "child_process.h"
#include "probe/probe.h"

namespace kestrova::probe {
namespace {

using test::Child;
using namespace std::chrono_literals;

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Starts a window program and waits until its window is up; the window's
// handle in hex.
std::string start_window(Child& child) {
    const auto line = child.next_line();
    EXPECT_TRUE(line.has_value() && line->rfind("ready ", 0) == 0) << child.output();
    return line ? line->substr(6) : std::string();
}

// The probe's answer once the foreground is the process `pid`.
ActiveAppInfo probe_until_foreground(DWORD pid) {
    ActiveAppInfo info;
    test::eventually([&] {
        info = get_active_app();
        return info.process_id == pid;
    }, 20s);
    return info;
}

TEST(ProbeWin32, VersionResourceNamesTheApplicationTitleCutAt254Units) {
    const struct {
        const char* exe;
        std::string title;
        std::string app_name;
        std::string reported_title;
    } cases[] = {
        {KESTROVA_PROBE_WINDOW_EXE, "Quarterly report - Editor", "Kestrova Probe Window",
         "Quarterly report - Editor"},
        // The first translation's language and code page pick the block.
        {KESTROVA_PROBE_WINDOW_DE_EXE, "Bericht", "Kestrova Probefenster", "Bericht"},
        // No version resource: the file name without ".exe".
        {KESTROVA_TOOL_EXE, "Tool window", "Tool", "Tool window"},
        {KESTROVA_PROBE_WINDOW_EXE, "", "Kestrova Probe Window", ""},
        // 300 units: the first 254 are read.
        {KESTROVA_PROBE_WINDOW_EXE, std::string(300, 'x'), "Kestrova Probe Window", std::string(254, 'x')},
        // Outside the basic plane: two units per character, kept whole.
        {KESTROVA_PROBE_WINDOW_EXE, "Notes \xF0\x9F\x93\x9D", "Kestrova Probe Window",
         "Notes \xF0\x9F\x93\x9D"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.exe) + " " + c.title.substr(0, 30));
        Child window(std::string("\"") + c.exe + "\" " + hex(c.title));
        ASSERT_TRUE(window.started());
        start_window(window);
        const ActiveAppInfo info = probe_until_foreground(window.pid());
        EXPECT_EQ(info.process_id, window.pid());
        EXPECT_EQ(info.app_name, c.app_name);
        EXPECT_EQ(info.title, c.reported_title);
        EXPECT_EQ(to_json(info).dump(), nlohmann::ordered_json({{"app_name", c.app_name},
                                                                {"title", c.reported_title},
                                                                {"process_id", window.pid()}})
                                            .dump());
    }
}

TEST(ProbeWin32, PackagedApplicationIsReportedUnderTheProcessInsideItsFrame) {
    Child frame(std::string("\"") + KESTROVA_FRAME_HOST_EXE + "\" " + hex("Photos"));
    const std::string frame_window = start_window(frame);
    ASSERT_FALSE(frame_window.empty());
    ASSERT_EQ(probe_until_foreground(frame.pid()).app_name, "Application Frame Host")
        << "the frame alone is the frame's own program";

    Child inner(std::string("\"") + KESTROVA_PROBE_WINDOW_EXE + "\" --inner " + frame_window);
    start_window(inner);
    const ActiveAppInfo info = probe_until_foreground(inner.pid());
    EXPECT_EQ(info.process_id, inner.pid()) << "the process of the focus window inside the frame";
    EXPECT_EQ(info.app_name, "Kestrova Probe Window");
    EXPECT_EQ(info.title, "Photos") << "the frame's title";
}

TEST(ProbeWin32, TheRuleHoldsOnlyForThatExactFileName) {
    // A frame program of another name (case differs) is reported as itself.
    Child frame(std::string("\"") + KESTROVA_FRAME_HOST_LOWER_EXE + "\" " + hex("Photos"));
    const std::string frame_window = start_window(frame);
    ASSERT_EQ(probe_until_foreground(frame.pid()).app_name, "Application Frame Host");
    Child inner(std::string("\"") + KESTROVA_PROBE_WINDOW_EXE + "\" --inner " + frame_window);
    start_window(inner);
    std::this_thread::sleep_for(500ms);  // the inner window has the focus by now
    const ActiveAppInfo info = get_active_app();
    EXPECT_EQ(info.process_id, frame.pid());
    EXPECT_EQ(info.app_name, "Application Frame Host");
}

}  // namespace
}  // namespace kestrova::probe
