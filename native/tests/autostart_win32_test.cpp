// Launch at login on Windows under Wine: the Run value "Kestrova" of the
// user's registry, on and off, and Windows' start-up settings turning it
// off (StartupApproved\Run), read back with the registry's own calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "autostart/autostart.h"
#include "autostart/run_value.h"
#include "child_process.h"

namespace kestrova::autostart {
namespace {

const wchar_t kRun[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kApproved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::optional<std::wstring> run_value() {
    wchar_t data[1024];
    DWORD size = sizeof data;
    DWORD type = 0;
    if (::RegGetValueW(HKEY_CURRENT_USER, kRun, L"Kestrova", RRF_RT_ANY, &type, data, &size) !=
        ERROR_SUCCESS)
        return std::nullopt;
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    return std::wstring(data);
}

void set_approved(const std::vector<unsigned char>& bytes) {
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kApproved, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(::RegSetValueExW(key, L"Kestrova", 0, REG_BINARY, bytes.data(),
                               static_cast<DWORD>(bytes.size())),
              ERROR_SUCCESS);
    ::RegCloseKey(key);
}

bool approved_value_exists() {
    DWORD size = 0;
    return ::RegGetValueW(HKEY_CURRENT_USER, kApproved, L"Kestrova", RRF_RT_ANY, nullptr, nullptr,
                          &size) == ERROR_SUCCESS;
}

std::wstring own_path() {
    wchar_t path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, n);
}

// Start-up states as Windows' own settings write them (12 bytes: the state,
// then a FILETIME).
TEST(StartupApproved, StateByteDecides) {
    const struct {
        std::vector<unsigned char> bytes;
        bool on;
    } cases[] = {
        {{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0x06, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true},
        {{0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01}, false},
        {{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false},
        {{}, true},  // too short to say anything
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes.empty() ? -1 : c.bytes[0]);
        EXPECT_EQ(startup_approved_enables(
                      std::string_view(reinterpret_cast<const char*>(c.bytes.data()), c.bytes.size())),
                  c.on);
    }
}

TEST(RunValue, OnOffAndTurnedOffByWindowsSettings) {
    ASSERT_FALSE(set_launch_at_login(false)) << "starts from nothing";
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_FALSE(get_launch_at_login());

    EXPECT_TRUE(set_launch_at_login(true));
    EXPECT_EQ(run_value(), L"\"" + own_path() + L"\"") << "the quoted path of the running program";
    EXPECT_TRUE(get_launch_at_login());

    // Task Manager's "Disable": the value stays, StartupApproved says off.
    set_approved({0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01});
    EXPECT_FALSE(get_launch_at_login());
    EXPECT_TRUE(run_value().has_value());
    // "Enable" again there.
    set_approved({0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(get_launch_at_login());

    // Ticking the box while Windows has it off turns it on for real.
    set_approved({0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(set_launch_at_login(true));
    EXPECT_FALSE(approved_value_exists());

    EXPECT_FALSE(set_launch_at_login(false));
    EXPECT_EQ(run_value(), std::nullopt);
    EXPECT_FALSE(set_launch_at_login(false)) << "removing what is not there succeeds";
}

TEST(RunValue, PathWithSpacesIsQuotedWhole) {
    EXPECT_EQ(run_value_data(L"C:\\Program Files\\Kestrova\\corvane-desktop-tracker.exe"),
              "\"C:\\Program Files\\Kestrova\\corvane-desktop-tracker.exe\"");
}

}  // namespace
}  // namespace kestrova::autostart
