// Process set-up on Windows.
#include <shobjidl.h>
#include <windows.h>

#include <cstdio>

#include "common/app_id.h"
#include "common/win32.h"
#include "main/process_setup.h"

namespace kestrova::app {

void prepare_process() {
    // The same id as the Start-menu shortcut's, so the taskbar groups the
    // window with it (and pins the shortcut, not the bare executable).
    const std::wstring id = win32::widen(kAppId);
    const HRESULT hr = ::SetCurrentProcessExplicitAppUserModelID(id.c_str());
    if (FAILED(hr)) {
        std::fprintf(
            stderr,
            "[Corvane OS] SetCurrentProcessExplicitAppUserModelID failed with error code 0x%08lX\n",
            static_cast<unsigned long>(hr));
    }
}

// Windows lets the second launch pass its foreground right on instead
// (AllowSetForegroundWindow in the guard).
std::string take_activation_token() { return {}; }

}  // namespace kestrova::app
