// The default browser on Windows: the shell's open-document operation.
#include "common/win32.h"  // windows.h before the other system headers

#include <objbase.h>
#include <shellapi.h>

#include "common/command_error.h"
#include "opener/launch.h"
#include "opener/shell_text.h"

namespace kestrova::opener {
namespace {

// The system's text for an error code, without its trailing line break.
std::string system_text(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    win32::UniqueLocal owner(buffer);
    std::wstring text(buffer != nullptr ? buffer : L"", n);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' '))
        text.pop_back();
    if (text.empty()) return win32::call_error("ShellExecuteExW", code);
    return win32::narrow(text);
}

}  // namespace

void open_with_default_handler(const std::string& url) {
    // Shell handlers may be COM objects. The calling thread (the window's)
    // keeps its apartment: a thread that has one already is left as it is.
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // Escaped where the handler's command line could act on a character;
    // the browser reads the same address.
    const std::wstring address = win32::widen(shell_safe_address(url));
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No error dialog: the command reports the failure to the page.
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = address.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (!::ShellExecuteExW(&info)) throw CommandError(system_text(::GetLastError()));
}

}  // namespace kestrova::opener
