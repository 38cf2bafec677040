// The real tracker executable under Wine on the Win32 + WebView2 shell. No
// WebView2 runtime exists here: a stand-in WebView2Loader.dll of ours
// (win32/webview2_standin.cpp), placed beside the executable, records what
// the shell asks and plays the page from a script. What it records, what the
// recording browser was asked to open and how the process ends are the
// facts these tests check.
#include <gtest/gtest.h>
#include <shlobj.h>
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "child_process.h"
#include "shell/bridge.h"

namespace kestrova::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string kOrigin = "http://kestrova.localhost";

std::string narrow_text(const std::wstring& text) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

// One run of the tracker in a folder of its own: the executable, the
// stand-in loader (unless left out), a private APPDATA (so that its instance
// guard is its own), the script and the log.
class TrackerRun {
  public:
    explicit TrackerRun(bool with_loader = true)
        : appdata_(dir_.path() + L"\\appdata"), log_(dir_.path() + L"\\standin.jsonl") {
        ::CreateDirectoryW(appdata_.c_str(), nullptr);
        exe_ = dir_.path() + L"\\corvane-desktop-tracker.exe";
        EXPECT_TRUE(::CopyFileW(wide(KESTROVA_TRACKER_EXE).c_str(), exe_.c_str(), FALSE));
        if (with_loader) {
            EXPECT_TRUE(::CopyFileW(wide(KESTROVA_STANDIN_DLL).c_str(),
                                    (dir_.path() + L"\\WebView2Loader.dll").c_str(), FALSE));
        }
    }
    void script(const std::string& steps) {
        std::ofstream(std::filesystem::path(dir_.path() + L"\\script.txt")) << steps;
    }
    // Starts the executable with this run's environment.
    std::unique_ptr<Child> start(std::optional<std::wstring> version = std::nullopt) {
        ScopedEnv appdata(L"APPDATA", appdata_);
        ScopedEnv log(L"KESTROVA_STANDIN_LOG", log_);
        ScopedEnv script(L"KESTROVA_STANDIN_SCRIPT", dir_.path() + L"\\script.txt");
        ScopedEnv answer(L"KESTROVA_STANDIN_VERSION", version);
        return std::make_unique<Child>("\"" + narrow_text(exe_) + "\"");
    }
    // The stand-in's records, in order.
    std::vector<json> records() const {
        std::vector<json> out;
        std::ifstream in{std::filesystem::path(log_)};
        std::string line;
        while (std::getline(in, line)) out.push_back(json::parse(line, nullptr, false));
        return out;
    }
    std::vector<json> records(const std::string& event) const {
        std::vector<json> out;
        for (const json& r : records()) {
            if (r.value("event", "") == event) out.push_back(r);
        }
        return out;
    }

  private:
    TempDir dir_;
    std::wstring appdata_;
    std::wstring log_;
    std::wstring exe_;
};

// The answers the shell posted to the page, by id; events apart.
std::map<std::uint64_t, json> answers(const TrackerRun& run) {
    std::map<std::uint64_t, json> out;
    for (const json& r : run.records("posted")) {
        if (r["json"].contains("id")) out[r["json"]["id"].get<std::uint64_t>()] = r["json"];
    }
    return out;
}

json first(const std::vector<json>& records, const std::string& key, const std::string& value) {
    for (const json& r : records) {
        if (r.value(key, "") == value) return r;
    }
    return json();
}

// The recording browser: the prefix's WineBrowser list names our script,
// which writes each address to the file that ctest names in the Unix
// environment (KESTROVA_BROWSER_LOG), which Wine's Unix children inherit.
class RecordingBrowser {
  public:
    RecordingBrowser() : log_(KESTROVA_BROWSER_LOG) {
        std::remove(("Z:" + log_).c_str());
        HKEY key = nullptr;
        ::RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Wine\\WineBrowser", 0, nullptr, 0,
                          KEY_SET_VALUE, nullptr, &key, nullptr);
        const std::wstring browser = wide(KESTROVA_RECORD_BROWSER);
        ::RegSetValueExW(key, L"Browsers", 0, REG_SZ,
                         reinterpret_cast<const BYTE*>(browser.c_str()),
                         static_cast<DWORD>((browser.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> out;
        std::ifstream in("Z:" + log_);
        std::string line;
        while (std::getline(in, line)) {
            if (line != "--") out.push_back(line);  // "--" ends each call
        }
        return out;
    }

  private:
    std::string log_;
};

TEST(WebView2Shell, ServesThePageAndAnswersTheBridgeFromOurOriginOnly) {
    RecordingBrowser browser;
    TrackerRun run;
    run.script("request " + kOrigin +
               "/logo.png\n"
               "request " +
               kOrigin +
               "/auth/callback?code=1\n"
               // Another document's message: no command runs, nothing is answered.
               "message https://evil.example/ "
               "{\"id\":1,\"cmd\":\"start_timer\",\"args\":\"{\\\"intervalSeconds\\\":1}\"}\n"
               "message " +
               kOrigin +
               "/ {\"id\":2,\"cmd\":\"get_tracker_metrics\"}\n"
               "message " +
               kOrigin +
               "/ {\"id\":3,\"cmd\":\"Get_Tracker_Metrics\"}\n"
               "message " +
               kOrigin +
               "/ {\"id\":4,\"cmd\":\"start_timer\",\"args\":\"{\\\"intervalSeconds\\\":1}\"}\n"
               // The scheduler waits 2 s, then 35-95 % of its shortest interval (10 s).
               "wait 12500\n"
               "message " +
               kOrigin +
               "/ {\"id\":5,\"cmd\":\"get_tracker_metrics\"}\n"
               "message " +
               kOrigin +
               "/ {\"id\":6,\"cmd\":\"start_timer\",\"args\":\"{\\\"intervalSeconds\\\":-1}\"}\n"
               "navigate https://evil.example/phish\n"
               "newwindow https://kestrova.com/help/\n"
               "newwindow https://evil.example/\n"
               "wait 1500\n"
               "close\n");
    auto tracker = run.start();
    ASSERT_TRUE(tracker->started());
    const auto code = tracker->wait(60s);
    ASSERT_TRUE(code.has_value()) << tracker->output();
    EXPECT_EQ(*code, 0u) << tracker->output();

    // The web view: its profile per user, settings off, our page's mark.
    const json environment = run.records("create_environment").at(0);
    PWSTR local = nullptr;
    ASSERT_TRUE(SUCCEEDED(::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &local)));
    EXPECT_EQ(environment["user_data_folder"],
              narrow_text(local) + "\\com.corvane.tracker\\webview");
    ::CoTaskMemFree(local);
    for (const char* name :
         {"IsZoomControlEnabled", "IsStatusBarEnabled", "AreDefaultContextMenusEnabled",
          "AreDevToolsEnabled", "AreBrowserAcceleratorKeysEnabled", "IsPasswordAutosaveEnabled",
          "IsGeneralAutofillEnabled"}) {
        SCOPED_TRACE(name);
        const json setting = first(run.records("setting"), "name", name);
        ASSERT_FALSE(setting.is_null());
        EXPECT_EQ(setting["value"], false);
    }
    const std::string script = run.records("script").at(0)["text"];
    EXPECT_NE(script.find("location.origin !== \"" + kOrigin + "\""), std::string::npos) << script;
    EXPECT_NE(script.find("window.top !== window"), std::string::npos) << script;
    EXPECT_EQ(run.records("filter").at(0)["uri"], kOrigin + "/*");
    EXPECT_EQ(run.records("bounds").at(0)["width"], 380);
    EXPECT_EQ(run.records("bounds").at(0)["height"], 620);

    // The page and its files at our origin, with our CSP.
    const std::vector<json> requests = run.records("request");
    const json page = first(requests, "uri", kOrigin + "/");
    const json logo = first(requests, "uri", kOrigin + "/logo.png");
    const json callback = first(requests, "uri", kOrigin + "/auth/callback?code=1");
    for (const json& r : {page, logo, callback}) {
        ASSERT_FALSE(r.is_null());
        EXPECT_EQ(r["status"], 200) << r;
        EXPECT_EQ(r["csp"], std::string(shell::kContentSecurityPolicy));
    }
    EXPECT_EQ(page["content_type"], "text/html; charset=utf-8");
    EXPECT_EQ(page["head"].get<std::string>().rfind("<!doctype html>", 0), 0u) << page;
    EXPECT_EQ(callback["head"], page["head"]);
    EXPECT_EQ(logo["content_type"], "image/png");
    // The PNG signature (its first byte is not UTF-8 and is replaced in the record).
    EXPECT_NE(logo["head"].get<std::string>().find("PNG\r\n\u001a\n"), std::string::npos) << logo;

    // The bridge: answers by the dispatcher's rules; the foreign call ran nothing.
    const auto by_id = answers(run);
    EXPECT_EQ(by_id.count(1), 0u);
    EXPECT_EQ(by_id.at(2)["ok"], true);
    EXPECT_EQ(by_id.at(2)["value"]["is_tracking"], false);
    EXPECT_EQ(by_id.at(3),
              (json{{"id", 3}, {"ok", false}, {"error", "command Get_Tracker_Metrics not found"}}));
    EXPECT_EQ(by_id.at(4), (json{{"id", 4}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(by_id.at(5)["value"]["is_tracking"], true);
    EXPECT_EQ(by_id.at(6)["ok"], false);
    // screenshot_tick after start_timer.
    bool ticked = false;
    bool started = false;
    for (const json& r : run.records("posted")) {
        if (r["json"].value("id", 0) == 4) started = true;
        if (started && r["json"] == json{{"event", "screenshot_tick"}, {"payload", nullptr}})
            ticked = true;
    }
    std::string posted;
    for (const json& r : run.records("posted")) posted += r.dump() + "\n";
    EXPECT_TRUE(ticked) << posted;

    // Navigation elsewhere is cancelled; new windows go to the opener,
    // which lets only the service's site reach the browser.
    EXPECT_EQ(first(run.records("navigation"), "uri", "https://evil.example/phish")["cancelled"],
              true);
    for (const json& r : run.records("new_window")) EXPECT_EQ(r["handled"], true) << r;
    EXPECT_TRUE(eventually([&] { return !browser.opened().empty(); }, 10s)) << tracker->output();
    EXPECT_EQ(browser.opened(), std::vector<std::string>{"https://kestrova.com/help/"});
}

TEST(WebView2Shell, AFailedRuntimeProcessBringsThePageBack) {
    TrackerRun run;
    run.script("fail render\nwait 500\nfail browser\nwait 1500\nclose\n");
    auto tracker = run.start();
    const auto code = tracker->wait(60s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u) << tracker->output();
    // The page is loaded again after each failure; the browser process's
    // end makes the environment and controller anew.
    std::vector<std::string> seen;
    for (const json& r : run.records()) {
        const std::string event = r.value("event", "");
        if (event == "navigate" || event == "process_failed" || event == "create_environment")
            seen.push_back(event);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"create_environment", "navigate", "process_failed",
                                              "navigate", "process_failed", "create_environment",
                                              "navigate"}));
}

// Without a usable runtime the program says so in a message box naming the
// runtime, and ends with the start-up error code once it is dismissed.
TEST(WebView2Shell, NoRuntimeShowsTheMessageAndEnds) {
    struct Case {
        const char* name;
        bool with_loader;
        std::optional<std::wstring> version;
    };
    const Case cases[] = {
        {"no WebView2Loader.dll", false, std::nullopt},
        {"the loader finds no runtime", true, L"none"},
        {"a runtime older than the shell needs", true, L"91.0.864.71"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerRun run(c.with_loader);
        auto tracker = run.start(c.version);
        HWND box = nullptr;
        ASSERT_TRUE(eventually(
            [&] {
                box = ::FindWindowW(L"#32770", L"Kestrova Tracker");
                DWORD pid = 0;
                if (box != nullptr) ::GetWindowThreadProcessId(box, &pid);
                return box != nullptr && pid == tracker->pid();
            },
            30s))
            << tracker->output();
        wchar_t text[1024] = {};
        ::GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message box's text control
        const std::string shown = narrow_text(text);
        EXPECT_NE(shown.find("Microsoft Edge WebView2 Runtime"), std::string::npos) << shown;
        EXPECT_NE(shown.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
                  std::string::npos)
            << shown;
        ::PostMessageW(box, WM_COMMAND, IDOK, 0);
        const auto code = tracker->wait(30s);
        ASSERT_TRUE(code.has_value());
        EXPECT_EQ(*code, 101u);
        EXPECT_NE(
            tracker->output().find("the Microsoft Edge WebView2 Runtime is missing or too old"),
            std::string::npos)
            << tracker->output();
        EXPECT_TRUE(run.records("create_environment").empty());
        EXPECT_EQ(::FindWindowW(L"com.corvane.tracker.window", nullptr), nullptr);
    }
}

TEST(WebView2Shell, ASecondLaunchBringsTheWindowForwardAndExits) {
    TrackerRun run;
    run.script("wait 30000\nclose\n");
    auto first_launch = run.start();
    HWND window = nullptr;
    ASSERT_TRUE(eventually(
        [&] {
            window = ::FindWindowW(L"com.corvane.tracker.window", L"Kestrova Tracker");
            DWORD pid = 0;
            if (window != nullptr) ::GetWindowThreadProcessId(window, &pid);
            return window != nullptr && pid == first_launch->pid() &&
                   !run.records("navigate").empty();
        },
        30s))
        << first_launch->output();
    ::ShowWindow(window, SW_MINIMIZE);
    ASSERT_TRUE(eventually([&] { return ::IsIconic(window) != FALSE; }));

    auto second = run.start();
    const auto code = second->wait(30s);
    ASSERT_TRUE(code.has_value());
    EXPECT_EQ(*code, 0u);
    EXPECT_NE(
        second->output().find("Tracker is already running. Bringing the existing window forward."),
        std::string::npos)
        << second->output();
    EXPECT_TRUE(eventually([&] {
        return ::IsIconic(window) == FALSE && ::IsWindowVisible(window);
    })) << "the first window stayed minimised";
    // One window, one web view: the second launch made neither.
    EXPECT_EQ(run.records("create_environment").size(), 1u);

    ::PostMessageW(window, WM_CLOSE, 0, 0);
    const auto first_code = first_launch->wait(30s);
    ASSERT_TRUE(first_code.has_value());
    EXPECT_EQ(*first_code, 0u);
}

}  // namespace
}  // namespace kestrova::test
