// The Windows start-up guard with real processes under Wine: the named
// mutex's three outcomes and texts, a second launch bringing the first
// instance's window forward, a restart after the first was killed, the
// instance directory with and without APPDATA; and the mutex name's rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <filesystem>
#include <thread>
#include <set>
#include <string>

#include "main/startup.h"
#include "child_process.h"

namespace kestrova::app {
namespace {

using test::Child;
using test::ScopedEnv;
using test::TempDir;
using namespace std::chrono_literals;

const std::string kGuard = KESTROVA_GUARD_EXE;

std::string path_of(const std::wstring& wide_path) { return path_text(wide_path); }

// ---- the mutex name ---------------------------------------------------------

TEST(MutexName, OnePerLockPathInTheSessionNamespaceWithoutBackslash) {
    const std::string a = "C:\\Users\\ana\\AppData\\Roaming\\com.corvane.tracker\\instance.lock";
    const std::string b = "C:\\Users\\bo\\AppData\\Roaming\\com.corvane.tracker\\instance.lock";
    EXPECT_EQ(instance_mutex_name(a), instance_mutex_name(a)) << "two launches, one name";
    EXPECT_NE(instance_mutex_name(a), instance_mutex_name(b)) << "each user a guard of their own";
    for (const std::string& path : {a, b, std::string(600, 'x')}) {
        const std::string name = instance_mutex_name(path);
        ASSERT_EQ(name.rfind("Local\\", 0), 0u) << name;
        EXPECT_EQ(name.find('\\', 6), std::string::npos) << "an object name holds no backslash: " << name;
        EXPECT_LE(name.size(), static_cast<std::size_t>(MAX_PATH)) << name;
    }
}

TEST(Guard, MutexOutcomesInOneProcess) {
    TempDir dir;
    const std::string lock = path_of(dir.path() + L"\\instance.lock");
    GuardResult first = create_instance_lock(lock);
    ASSERT_EQ(first.outcome, GuardOutcome::acquired) << first.error;
    EXPECT_TRUE(first.lock.held());

    GuardResult second = create_instance_lock(lock);
    EXPECT_EQ(second.outcome, GuardOutcome::already_running);
    EXPECT_FALSE(second.lock.held()) << "the second handle is closed at once";

    GuardResult nul = create_instance_lock(std::string("C:\\a\0b", 6));
    EXPECT_EQ(nul.outcome, GuardOutcome::failed);
    EXPECT_EQ(nul.error, "wide string null error");

    // A name the system refuses: an object name of another kind (an event)
    // already has it.
    const std::string taken = path_of(dir.path() + L"\\taken.lock");
    HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, test::wide(instance_mutex_name(taken)).c_str());
    ASSERT_NE(event, nullptr);
    GuardResult refused = create_instance_lock(taken);
    EXPECT_EQ(refused.outcome, GuardOutcome::failed);
    EXPECT_EQ(refused.error, "CreateMutex failed with error code 6") << "ERROR_INVALID_HANDLE";
    ::CloseHandle(event);

    first = GuardResult{};  // released: the next start takes it anew
    EXPECT_EQ(create_instance_lock(lock).outcome, GuardOutcome::acquired);
}

// A second launch that comes while the first instance is still starting
// (mutex taken, window not yet there) is answered once the window is up.
TEST(Guard, RequestWaitsForTheWindowOfAStartingInstance) {
    TempDir dir;
    GuardResult first = create_instance_lock(path_of(dir.path() + L"\\instance.lock"));
    ASSERT_EQ(first.outcome, GuardOutcome::acquired);
    asio::io_context unused;
    std::atomic<int> presented{0};
    std::thread starting([&] {
        std::this_thread::sleep_for(300ms);
        serve_activation_requests(first.lock, unused.get_executor(),
                                  [&](const ActivationRequest&) { ++presented; });
    });
    RunningInstance running;
    running.window_name = first.lock.name();
    activate_running_instance(running);
    starting.join();
    EXPECT_EQ(presented.load(), 2) << "Kestrova and Kestrova Tracker";
}

// ---- real processes ------------------------------------------------------------

TEST(Guard, SecondLaunchExitsZeroAndTheFirstWindowComesForward) {
    TempDir appdata;
    ScopedEnv env(L"APPDATA", appdata.path());
    Child first(kGuard);
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.next_line(), "cwd " + path_of(appdata.path() + L"\\com.corvane.tracker"));
    ASSERT_EQ(first.next_line(), "guard acquired");
    ASSERT_EQ(first.next_line(), "serving");

    Child second(kGuard);
    const auto code = second.wait();
    ASSERT_TRUE(code.has_value()) << "the second launch ended";
    EXPECT_EQ(*code, 0u);
    EXPECT_NE(second.output().find("[Corvane OS] Tracker is already running. Bringing the existing "
                                   "window forward."),
              std::string::npos)
        << second.output();
    EXPECT_EQ(second.output().find("present"), std::string::npos) << "no window of its own";

    // The first instance heard the two names it answers to, each once, and
    // could take the foreground.
    std::set<std::string> presented;
    for (int i = 0; i < 2; ++i) {
        const auto line = first.next_line();
        ASSERT_TRUE(line.has_value()) << first.output();
        presented.insert(*line);
    }
    EXPECT_EQ(presented, (std::set<std::string>{"present Kestrova foreground 1",
                                                "present Kestrova Tracker foreground 1"}));
    EXPECT_EQ(first.next_line(300ms), std::nullopt) << "Corvane names are not ours";
}

TEST(Guard, KilledFirstInstanceLeavesNoStaleLock) {
    TempDir appdata;
    ScopedEnv env(L"APPDATA", appdata.path());
    {
        Child first(kGuard);
        ASSERT_EQ(first.next_line(), "cwd " + path_of(appdata.path() + L"\\com.corvane.tracker"));
        ASSERT_EQ(first.next_line(), "guard acquired");
        ::TerminateProcess(::OpenProcess(PROCESS_TERMINATE, FALSE, first.pid()), 9);
        ASSERT_TRUE(first.wait().has_value());
    }
    Child again(kGuard);
    again.next_line();
    EXPECT_EQ(again.next_line(), "guard acquired") << again.output();
}

TEST(Guard, WithoutAppdataTheInstanceDirectoryIsInTheTemporaryDirectory) {
    ScopedEnv env(L"APPDATA", std::nullopt);
    wchar_t temp[MAX_PATH + 1];
    const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
    const std::filesystem::path expected = std::filesystem::path(std::wstring(temp, n)) / "com.corvane.tracker";
    EXPECT_EQ(instance_dir(), expected);
    Child child(kGuard);
    const auto line = child.next_line();
    ASSERT_TRUE(line.has_value());
    // GetCurrentDirectory drops the temporary path's trailing separator.
    EXPECT_EQ(*line, "cwd " + path_text(expected));
    EXPECT_TRUE(std::filesystem::is_directory(expected));
}

TEST(Guard, LockPathIsTheInstanceDirectoryJoinedWithInstanceLock) {
    TempDir appdata;
    ScopedEnv env(L"APPDATA", appdata.path() + L"\\n\u00e9w");
    EXPECT_EQ(instance_lock_path(),
              path_text(appdata.path() + L"\\n\u00e9w\\com.corvane.tracker\\instance.lock"));
    EXPECT_TRUE(std::filesystem::is_directory(appdata.path() + L"\\n\u00e9w\\com.corvane.tracker"))
        << "created with its missing parents";
}

// A path that is not valid Unicode (a UTF-16 unit outside a surrogate pair)
// still gives a lock path text: the unit becomes U+FFFD, the rest stays.
TEST(Guard, LockPathTextReplacesLoneSurrogates) {
    const struct {
        std::wstring path;
        std::string text;
    } cases[] = {
        {L"C:\\a\xD800" L"b", "C:\\a\xEF\xBF\xBD" "b"},         // high half alone
        {L"C:\\a\xDC00", "C:\\a\xEF\xBF\xBD"},               // low half alone, at the end
        {L"C:\\\xD83D\xDCDD", "C:\\\xF0\x9F\x93\x9D"},      // a valid pair stays one character
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(path_text(c.path), c.text);
    }
}

}  // namespace
}  // namespace kestrova::app
