// kestrova-runtime-hint.exe: run by the installer when the WebView2
// runtime's registry entries are missing (and the install has a user
// interface). It only tells; the tracker's own check at start decides.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    ::MessageBoxW(nullptr,
                  L"Kestrova Tracker is installed. It needs the Microsoft Edge WebView2 Runtime, "
                  L"which this computer does not seem to have.\n\nInstall the Evergreen WebView2 "
                  L"Runtime from Microsoft (https://developer.microsoft.com/microsoft-edge/webview2/) "
                  L"or ask your IT department.",
                  L"Kestrova Tracker", MB_OK | MB_ICONINFORMATION);
    return 0;
}
