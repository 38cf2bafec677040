// The Windows installer under Wine's msiexec: per user (the default) and per
// machine (ALLUSERS=1), install, upgrade to the next version and uninstall,
// with the program's files, the Start-menu shortcut, the uninstall entry,
// the user's data and the launch-at-login value checked after each step.
// The installers are the build's own (packaging/windows), made from the
// demo program at this version and at the next patch version.
// clang-format off
#include <windows.h>
#include <msi.h>
#include <msiquery.h>
#include <shlobj.h>
#include <shobjidl.h>
// clang-format on
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace kestrova::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr wchar_t kUpgradeCode[] = L"{6F1C2B52-3D47-4C1A-9B7E-2A5D0C9E4F31}";
// Stands for the product code of a later version that removes this one.
constexpr char kLaterProduct[] = "{00000000-0000-4000-8000-000000000001}";
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR path = nullptr;
    fs::path out;
    if (SUCCEEDED(::SHGetKnownFolderPath(id, KF_FLAG_CREATE, nullptr, &path))) out = path;
    ::CoTaskMemFree(path);
    return out;
}

DWORD msiexec(const std::string& arguments) {
    Child child("msiexec " + arguments + " /qn");
    EXPECT_TRUE(child.started());
    const auto code = child.wait(120s);
    return code.value_or(0xFFFFFFFF);
}

// The installed products of our upgrade code.
std::vector<std::wstring> installed_products() {
    std::vector<std::wstring> out;
    wchar_t code[39];
    for (DWORD i = 0; ::MsiEnumRelatedProductsW(kUpgradeCode, 0, i, code) == ERROR_SUCCESS; ++i) {
        out.emplace_back(code);
    }
    return out;
}

std::wstring product_info(const std::wstring& code, const wchar_t* property) {
    wchar_t value[1024];
    DWORD size = 1024;
    if (::MsiGetProductInfoW(code.c_str(), property, value, &size) != ERROR_SUCCESS) return {};
    return value;
}

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name,
                                          DWORD view = 0) {
    wchar_t value[2048];
    DWORD size = sizeof value;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ | view, nullptr, value, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(value);
}

// The target of a shell link.
std::wstring shortcut_target(const fs::path& link) {
    IShellLinkW* shell_link = nullptr;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(&shell_link)))) {
        return {};
    }
    std::wstring target;
    IPersistFile* file = nullptr;
    if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
        wchar_t path[MAX_PATH] = {};
        if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
            SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, 0))) {
            target = path;
        }
        file->Release();
    }
    shell_link->Release();
    return target;
}

struct Scope {
    const char* name;
    const char* arguments;  // added to msiexec's command line
    fs::path program_dir;
    std::vector<fs::path> shortcut_dirs;  // where the shortcut may be
};

class Installer : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    }
    void TearDown() override { ::CoUninitialize(); }
};

fs::path find_shortcut(const Scope& scope) {
    for (const fs::path& dir : scope.shortcut_dirs) {
        if (fs::exists(dir / L"Kestrova Tracker.lnk")) return dir / L"Kestrova Tracker.lnk";
    }
    return {};
}

void expect_installed(const Scope& scope, const wchar_t* version) {
    for (const wchar_t* file : {L"corvane-desktop-tracker.exe", L"WebView2Loader.dll"}) {
        EXPECT_TRUE(fs::exists(scope.program_dir / file)) << (scope.program_dir / file).string();
    }
    const fs::path link = find_shortcut(scope);
    ASSERT_FALSE(link.empty()) << "no Start-menu shortcut";
    EXPECT_TRUE(
        fs::equivalent(shortcut_target(link), scope.program_dir / L"corvane-desktop-tracker.exe"))
        << link.string();
    const auto products = installed_products();
    ASSERT_EQ(products.size(), 1u);
    EXPECT_EQ(product_info(products[0], INSTALLPROPERTY_PUBLISHER), L"corvane");
    EXPECT_EQ(product_info(products[0], INSTALLPROPERTY_VERSIONSTRING), version);
    EXPECT_EQ(product_info(products[0], INSTALLPROPERTY_INSTALLEDPRODUCTNAME), L"Kestrova Tracker");
    // Apps and Features shows these (publisher, version, icon) for an MSI product.
    EXPECT_FALSE(product_info(products[0], INSTALLPROPERTY_PRODUCTICON).empty());
}

void expect_removed(const Scope& scope) {
    EXPECT_FALSE(fs::exists(scope.program_dir)) << scope.program_dir.string();
    EXPECT_TRUE(find_shortcut(scope).empty());
    EXPECT_TRUE(installed_products().empty());
}

// The user's data: the instance directory and the web view's profile.
std::vector<fs::path> user_data() {
    return {
        known_folder(FOLDERID_RoamingAppData) / L"com.corvane.tracker" / L"kept.txt",
        known_folder(FOLDERID_LocalAppData) / L"com.corvane.tracker" / L"webview" / L"kept.txt"};
}

void set_run_value() {
    const std::wstring value = L"\"C:\\somewhere\\corvane-desktop-tracker.exe\"";
    HKEY key = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(
        ::RegSetValueExW(key, L"Kestrova", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    ::RegCloseKey(key);
}
bool has_run_value() { return registry_text(HKEY_CURRENT_USER, kRunKey, L"Kestrova").has_value(); }

TEST_F(Installer, InstallsUpgradesAndUninstallsPerUserAndPerMachine) {
    const Scope scopes[] = {
        {"per user",
         "",
         known_folder(FOLDERID_LocalAppData) / L"Programs" / L"Kestrova",
         {known_folder(FOLDERID_Programs)}},
        // Windows puts a per-machine shortcut in the common Start menu; Wine's
        // msiexec puts it in the installing user's.
        {"per machine",
         "ALLUSERS=1",
         known_folder(FOLDERID_ProgramFilesX64) / L"Kestrova",
         {known_folder(FOLDERID_CommonPrograms), known_folder(FOLDERID_Programs)}},
    };
    const std::string msi = std::string("\"") + KESTROVA_TEST_MSI + "\" ";
    const std::string next = std::string("\"") + KESTROVA_TEST_MSI_NEXT + "\" ";
    for (const Scope& scope : scopes) {
        SCOPED_TRACE(scope.name);
        ASSERT_TRUE(installed_products().empty());
        ASSERT_EQ(msiexec("/i " + msi + scope.arguments), 0u);
        expect_installed(scope, L"1.0.0");

        // What the program writes while it is used.
        for (const fs::path& file : user_data()) {
            fs::create_directories(file.parent_path());
            std::ofstream(file) << "the user's";
        }

        ASSERT_EQ(msiexec("/i " + next + scope.arguments), 0u);
        expect_installed(scope, KESTROVA_TEST_MSI_NEXT_VERSION_W);
        for (const fs::path& file : user_data()) EXPECT_TRUE(fs::exists(file)) << file.string();

        // The old version's removal within an upgrade, as Windows Installer
        // runs it (with UPGRADINGPRODUCTCODE; Wine's msiexec leaves that
        // out of its own upgrades): the launch-at-login value stays.
        set_run_value();
        ASSERT_TRUE(has_run_value());
        ASSERT_EQ(msiexec("/i " + next + scope.arguments +
                          " REMOVE=ALL UPGRADINGPRODUCTCODE=" + kLaterProduct),
                  0u);
        expect_removed(scope);
        EXPECT_TRUE(has_run_value())
            << "a removal within an upgrade took the launch-at-login value";
        ASSERT_EQ(msiexec("/i " + next + scope.arguments), 0u);

        ASSERT_EQ(msiexec("/x " + next + scope.arguments), 0u);
        expect_removed(scope);
        EXPECT_FALSE(has_run_value());
        for (const fs::path& file : user_data()) {
            EXPECT_TRUE(fs::exists(file)) << file.string();
            fs::remove(file);
        }
    }
}

TEST_F(Installer, CarriesTheShortcutsApplicationUserModelId) {
    MSIHANDLE database = 0;
    ASSERT_EQ(::MsiOpenDatabaseW(wide(KESTROVA_TEST_MSI).c_str(), MSIDBOPEN_READONLY, &database),
              ERROR_SUCCESS);
    MSIHANDLE view = 0;
    ASSERT_EQ(::MsiDatabaseOpenViewW(
                  database,
                  L"SELECT `PropertyKey`, `PropVariantValue` FROM `MsiShortcutProperty` "
                  L"WHERE `Shortcut_` = 'TrackerShortcut'",
                  &view),
              ERROR_SUCCESS);
    ASSERT_EQ(::MsiViewExecute(view, 0), ERROR_SUCCESS);
    MSIHANDLE record = 0;
    ASSERT_EQ(::MsiViewFetch(view, &record), ERROR_SUCCESS);
    wchar_t key[128], value[128];
    DWORD key_size = 128, value_size = 128;
    ::MsiRecordGetStringW(record, 1, key, &key_size);
    ::MsiRecordGetStringW(record, 2, value, &value_size);
    // System.AppUserModel.ID: format id and property id of the shell's key.
    EXPECT_STREQ(key, L"{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}, 5");
    EXPECT_STREQ(value, L"com.corvane.tracker");
    ::MsiCloseHandle(record);
    ::MsiCloseHandle(view);
    ::MsiCloseHandle(database);
}

}  // namespace
}  // namespace kestrova::test
