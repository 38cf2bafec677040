// Launch at login on Windows: the Run value of the user's registry and the
// StartupApproved state beside it (run_value.h).
#include "autostart/autostart.h"
#include "autostart/run_value.h"
#include "common/command_error.h"
#include "common/win32.h"

namespace kestrova::autostart {
namespace {

const std::wstring& run_name() {
    static const std::wstring name = win32::widen(kRunValueName);
    return name;
}

[[noreturn]] void fail(std::string_view what, std::string_view call, LONG code) {
    throw CommandError(std::string(what) + " (" +
                       win32::call_error(call, static_cast<unsigned long>(code)) + ")");
}

// The key under HKCU, or an empty owner when it does not exist.
win32::UniqueKey open_key(std::string_view path, REGSAM access, std::string_view what) {
    win32::UniqueKey key;
    const LONG status =
        ::RegOpenKeyExW(HKEY_CURRENT_USER, win32::widen(path).c_str(), 0, access, key.put());
    if (status == ERROR_FILE_NOT_FOUND) return {};
    if (status != ERROR_SUCCESS) fail(what, "RegOpenKeyExW", status);
    return key;
}

bool value_exists(HKEY key, std::string_view what) {
    const LONG status = ::RegQueryValueExW(key, run_name().c_str(), nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_FILE_NOT_FOUND) return false;
    if (status != ERROR_SUCCESS) fail(what, "RegQueryValueExW", status);
    return true;
}

bool approved() {
    constexpr std::string_view kWhat = "Could not read the start-up settings";
    win32::UniqueKey key = open_key(kStartupApprovedKey, KEY_QUERY_VALUE, kWhat);
    if (!key) return true;
    unsigned char bytes[64];
    DWORD size = sizeof bytes;
    DWORD type = 0;
    const LONG status = ::RegQueryValueExW(key.get(), run_name().c_str(), nullptr, &type, bytes, &size);
    if (status == ERROR_FILE_NOT_FOUND) return true;
    if (status == ERROR_MORE_DATA) return true;  // not Windows' form: it does not turn the value off
    if (status != ERROR_SUCCESS) fail(kWhat, "RegQueryValueExW", status);
    if (type != REG_BINARY) return true;
    return startup_approved_enables(std::string_view(reinterpret_cast<const char*>(bytes), size));
}

void delete_value(std::string_view key_path, std::string_view what) {
    win32::UniqueKey key = open_key(key_path, KEY_SET_VALUE, what);
    if (!key) return;
    const LONG status = ::RegDeleteValueW(key.get(), run_name().c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) fail(what, "RegDeleteValueW", status);
}

}  // namespace

std::string run_value_data(const std::filesystem::path& executable) {
    return "\"" + win32::narrow(executable.native()) + "\"";
}

bool startup_approved_enables(std::string_view bytes) {
    if (bytes.empty()) return true;
    return (static_cast<unsigned char>(bytes[0]) & 1u) == 0;
}

std::filesystem::path running_executable() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) throw CommandError("Could not find the tracker's program file (" +
                                       win32::last_error("GetModuleFileNameW") + ")");
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);  // cut off: ask again with room
    }
}

bool get_launch_at_login() {
    constexpr std::string_view kWhat = "Could not read the Run value";
    win32::UniqueKey key = open_key(kRunKey, KEY_QUERY_VALUE, kWhat);
    return key && value_exists(key.get(), kWhat) && approved();
}

bool set_launch_at_login(bool enabled) {
    if (enabled) {
        constexpr std::string_view kWhat = "Could not write the Run value";
        const std::wstring data = win32::widen(run_value_data(running_executable()));
        win32::UniqueKey key;
        const LONG created = ::RegCreateKeyExW(HKEY_CURRENT_USER, win32::widen(kRunKey).c_str(), 0,
                                               nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr);
        if (created != ERROR_SUCCESS) fail(kWhat, "RegCreateKeyExW", created);
        const LONG set = ::RegSetValueExW(key.get(), run_name().c_str(), 0, REG_SZ,
                                          reinterpret_cast<const BYTE*>(data.c_str()),
                                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        if (set != ERROR_SUCCESS) fail(kWhat, "RegSetValueExW", set);
        // The user asked for it now: an earlier "off" of Windows' start-up
        // settings no longer holds.
        delete_value(kStartupApprovedKey, "Could not change the start-up settings");
    } else {
        delete_value(kRunKey, "Could not remove the Run value");
        delete_value(kStartupApprovedKey, "Could not change the start-up settings");
    }
    return get_launch_at_login();
}

}  // namespace kestrova::autostart
