// get_active_app on Windows: the foreground window, its process, and the
// file description in the executable's version resource.
//
//   GetForegroundWindow -> GetWindowRect (fails: no foreground window)
//   GetWindowTextW (255 units) -> GetWindowThreadProcessId
//   OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) -> QueryFullProcessImageNameW
//   (flags 0, 260 units) -> CloseHandle
//   GetFileVersionInfoSizeW / GetFileVersionInfoW / VerQueryValueW:
//   "\VarFileInfo\Translation", then "\StringFileInfo\<lang><cp>\FileDescription"
//
// A frame of a packaged application (ApplicationFrameHost.exe) is reported
// under the process of the window inside it: GetGUIThreadInfo's focus window,
// else its active window.
#include <cstdio>
#include <optional>
#include <vector>

#include "common/win32.h"
#include "probe/app_name.h"
#include "probe/probe.h"
#include "probe/title_text.h"

namespace kestrova::probe {
namespace {

constexpr int kTitleBufferUnits = 255;
constexpr DWORD kPathBufferUnits = 260;

ActiveAppInfo fallback_record() { return {"Desktop Workspace", "Active Session", 0}; }

std::u16string as_units(const wchar_t* text, std::size_t n) {
    return std::u16string(reinterpret_cast<const char16_t*>(text), n);
}

// The Win32 path of the process's executable, or nothing.
std::optional<std::wstring> executable_of(DWORD pid) {
    win32::UniqueHandle process(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    if (!process) return std::nullopt;
    wchar_t path[kPathBufferUnits];
    DWORD size = kPathBufferUnits;
    if (!::QueryFullProcessImageNameW(process.get(), 0, path, &size)) return std::nullopt;
    return std::wstring(path, size);
}

std::wstring_view file_name_of(std::wstring_view path) {
    const auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// FileDescription of the first translation, NULs at both ends removed;
// empty when there is none.
std::u16string file_description(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) return {};
    std::vector<unsigned char> data(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return {};
    struct Translation {
        WORD language;
        WORD code_page;
    };
    void* found = nullptr;
    UINT found_size = 0;
    if (!::VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", &found, &found_size) ||
        found_size < sizeof(Translation)) {
        return {};
    }
    const Translation first = *static_cast<const Translation*>(found);
    wchar_t query[64];
    std::swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\FileDescription", first.language,
                  first.code_page);
    if (!::VerQueryValueW(data.data(), query, &found, &found_size) || found_size == 0) return {};
    std::u16string text = as_units(static_cast<const wchar_t*>(found), found_size);
    while (!text.empty() && text.back() == u'\0') text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && text[start] == u'\0') ++start;
    return text.substr(start);
}

// The application name for the executable at `path`.
std::string app_name_of(const std::wstring& path) {
    const std::u16string description = file_description(path);
    if (!description.empty()) return utf8_from_utf16(description);
    // No usable description: the file name without its extension, when it
    // is valid text.
    const std::wstring_view name = file_name_of(path);
    const std::u16string units = as_units(name.data(), name.size());
    const std::string utf8 = utf8_from_utf16(units);
    if (utf16_from_utf8(utf8) != units) return {};  // a lone surrogate: not valid text
    return file_stem(utf8);
}

}  // namespace

ActiveAppInfo get_active_app() {
    HWND window = ::GetForegroundWindow();
    RECT rect;
    if (!::GetWindowRect(window, &rect)) return fallback_record();

    wchar_t title_buffer[kTitleBufferUnits];
    const int title_units = ::GetWindowTextW(window, title_buffer, kTitleBufferUnits);
    const std::u16string title =
        as_units(title_buffer, static_cast<std::size_t>(title_units > 0 ? title_units : 0));

    DWORD pid = 0;
    ::GetWindowThreadProcessId(window, &pid);
    std::optional<std::wstring> exe = executable_of(pid);
    if (!exe) return fallback_record();
    std::string name = app_name_of(*exe);

    // Byte for byte: case counts.
    if (file_name_of(*exe) == L"ApplicationFrameHost.exe") {
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        if (::GetGUIThreadInfo(0, &info)) {
            HWND inner = info.hwndFocus != nullptr ? info.hwndFocus : info.hwndActive;
            DWORD inner_pid = 0;
            if (inner != nullptr) ::GetWindowThreadProcessId(inner, &inner_pid);
            if (inner_pid != 0) {
                if (std::optional<std::wstring> inner_exe = executable_of(inner_pid)) {
                    name = app_name_of(*inner_exe);
                    pid = inner_pid;
                }
            }
        }
    }
    if (name.empty()) return fallback_record();
    return {std::move(name), reported_title(title), pid};
}

}  // namespace kestrova::probe
