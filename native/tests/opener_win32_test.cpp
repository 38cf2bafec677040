// open_external_url on Windows under Wine: ShellExecuteExW "open" reaches
// the default browser, which is Wine's winebrowser set to a recording
// program of ours (HKCU\Software\Wine\WineBrowser, "Browsers"). The call
// returns before the browser runs, so the record is polled.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "common/command_error.h"
#include "opener/opener.h"

namespace kestrova::opener {
namespace {

using namespace std::chrono_literals;

std::string read_log() {
    std::ifstream in(KESTROVA_BROWSER_LOG_PATH, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class OpenerWin32 : public ::testing::Test {
  protected:
    void SetUp() override {
        ::DeleteFileA(KESTROVA_BROWSER_LOG_PATH);
        HKEY key = nullptr;
        ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                                    KEY_SET_VALUE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        const std::wstring browser = test::wide(KESTROVA_RECORD_BROWSER);
        ASSERT_EQ(::RegSetValueExW(key, L"Browsers", 0, REG_SZ,
                                   reinterpret_cast<const BYTE*>(browser.c_str()),
                                   static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        ::RegCloseKey(key);
    }
};

TEST_F(OpenerWin32, SiteAddressesReachTheBrowserAsOneArgument) {
    // Sent one after the other: each is polled for before the next.
    const struct {
        std::string sent;
        std::string received;
    } cases[] = {
        {"https://kestrova.com/help/", "https://kestrova.com/help/"},
        // winebrowser writes scheme and host in lower case (the same address).
        {"HTTPS://WWW.KESTROVA.COM/Terms/", "https://www.kestrova.com/Terms/"},
        // Characters that a command line would act on arrive as text: an
        // environment variable is not expanded, a quote adds no argument.
        {"https://kestrova.com/a?b=1&c=2|x^y%PATH%\"q\"",
         "https://kestrova.com/a?b=1&c=2%7Cx%5Ey%25PATH%25%22q%22"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        ASSERT_NO_THROW(open_external_url(c.sent));
        expected += c.received + "\n--\n";
        EXPECT_TRUE(test::eventually([&] { return read_log() == expected; }, 20s)) << read_log();
    }
}

TEST_F(OpenerWin32, RefusedAddressesStartNothing) {
    for (const std::string url : {"http://kestrova.com/", "https://kestrova.com.evil.example/",
                                  "https://kestrova.com:8443/", "file:///C:/windows/system32/calc.exe",
                                  ""}) {
        SCOPED_TRACE(url);
        try {
            open_external_url(url);
            ADD_FAILURE() << "accepted";
        } catch (const CommandError& e) {
            EXPECT_STREQ(e.what(), "That link cannot be opened from the tracker.");
        }
    }
    // A refused address would have been handed over at once; give the
    // browser the time an accepted one takes.
    open_external_url("https://kestrova.com/privacy/");
    EXPECT_TRUE(test::eventually([] { return !read_log().empty(); }, 20s));
    EXPECT_EQ(read_log(), "https://kestrova.com/privacy/\n--\n");
}

}  // namespace
}  // namespace kestrova::opener
