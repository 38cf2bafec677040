// Activity volume on Windows under Wine: Raw Input (RIDEV_INPUTSINK) counts
// the keys and clicks that xdotool sends through the X server into a Wine
// window: one per key press, a held key once, nothing while no session runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>
#include <thread>

#include "activity/activity.h"
#include "child_process.h"
#include "tracker/tracker.h"

namespace kestrova::activity {
namespace {

using namespace std::chrono_literals;

// xdotool is a Unix program. Wine starts one like any other but gives no
// handle to wait for it, so the shell that runs it leaves a mark file when
// it is done.
void xdotool(const std::string& arguments) {
    static int calls = 0;
    const std::string mark = std::string(KESTROVA_TEST_DIR) + "/activity-typed-" + std::to_string(++calls);
    const std::wstring mark_windows = test::wide("Z:" + mark);
    ::DeleteFileW(mark_windows.c_str());
    std::wstring command = test::wide("Z:\\bin\\sh -c \"xdotool " + arguments + "; : >" + mark + "\"");
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &startup, &info));
    if (info.hProcess != nullptr) ::CloseHandle(info.hProcess);
    if (info.hThread != nullptr) ::CloseHandle(info.hThread);
    ASSERT_TRUE(test::eventually([&] {
        return ::GetFileAttributesW(mark_windows.c_str()) != INVALID_FILE_ATTRIBUTES;
    }, 20s)) << "xdotool " << arguments;
    ::DeleteFileW(mark_windows.c_str());
}

class ActivityWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        edit_ = ::CreateWindowExW(0, L"EDIT", L"", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 400, 200,
                                  nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(edit_, nullptr);
        ::SetWindowTextW(edit_, L"");
        ::SetWindowTextW(edit_, L"");
        ::SetForegroundWindow(edit_);
        ::SetFocus(edit_);
        pump(300ms);
    }
    void TearDown() override { ::DestroyWindow(edit_); }

    // This thread owns the window: its messages are handled while waiting.
    static void pump(std::chrono::milliseconds d) {
        const auto end = std::chrono::steady_clock::now() + d;
        while (std::chrono::steady_clock::now() < end) {
            MSG m;
            while (::PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
                ::TranslateMessage(&m);
                ::DispatchMessageW(&m);
            }
            std::this_thread::sleep_for(10ms);
        }
    }
    // Runs xdotool while this thread keeps handling the window's messages.
    void type(const std::string& arguments) {
        std::atomic<bool> done{false};
        std::thread typing([&] {
            xdotool(arguments);
            done.store(true);
        });
        while (!done.load()) pump(50ms);
        typing.join();
        pump(500ms);  // the last raw events reach the counter
    }
    std::wstring text() const {
        wchar_t buffer[256];
        return std::wstring(buffer, ::GetWindowTextW(edit_, buffer, 256));
    }

    HWND edit_ = nullptr;
};

TEST_F(ActivityWin32, KeysAndClicksCountOnlyDuringASession) {
    auto tracking = std::make_shared<std::atomic<bool>>(true);
    InputCounter counter(tracking);
    ASSERT_EQ(counter.wait_until_ready(), "");
    const std::uint64_t keys0 = tracker::keyboard_events_total.load();
    const std::uint64_t mouse0 = tracker::mouse_events_total.load();

    type("type --delay 60 hello");
    EXPECT_EQ(text(), L"hello") << "the keys reached the Wine window";
    EXPECT_EQ(tracker::keyboard_events_total.load() - keys0, 5u);

    // A key held for a second: X repeats it into the window, it counts once.
    const std::uint64_t keys1 = tracker::keyboard_events_total.load();
    type("keydown x sleep 1.2 keyup x");
    EXPECT_GT(text().size(), std::wstring(L"hellox").size()) << "the server repeated the key";
    EXPECT_EQ(tracker::keyboard_events_total.load() - keys1, 1u);

    type("mousemove --window 0 300 200 click 1");
    EXPECT_GE(tracker::mouse_events_total.load() - mouse0, 2u) << "the click and the motion";

    // Session over: nothing counts, not even after the next event.
    tracking->store(false);
    const std::uint64_t keys2 = tracker::keyboard_events_total.load();
    type("type --delay 60 abc");
    EXPECT_EQ(tracker::keyboard_events_total.load(), keys2);

    tracking->store(true);
    counter.session_started();
    pump(200ms);
    type("type --delay 60 de");
    EXPECT_EQ(tracker::keyboard_events_total.load() - keys2, 2u) << "counting again after the start";
}

}  // namespace
}  // namespace kestrova::activity
