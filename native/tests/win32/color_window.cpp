// A screen of known colours for the capture's Windows test: a topmost
// popup over the whole first monitor, colour B, with a 400 x 300 block of
// colour A in its top-left corner. Prints "ready" once painted; runs until
// its standard input ends.
//   color_window RRGGBB RRGGBB
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

COLORREF colour_a = 0, colour_b = 0;

COLORREF parse(const char* hex) {
    const unsigned long v = std::strtoul(hex, nullptr, 16);
    return RGB((v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
}

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC dc = ::BeginPaint(window, &paint);
        RECT all;
        ::GetClientRect(window, &all);
        HBRUSH b = ::CreateSolidBrush(colour_b);
        ::FillRect(dc, &all, b);
        ::DeleteObject(b);
        RECT block{0, 0, 400, 300};
        HBRUSH a = ::CreateSolidBrush(colour_a);
        ::FillRect(dc, &block, a);
        ::DeleteObject(a);
        ::EndPaint(window, &paint);
        return 0;
    }
    return ::DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    colour_a = parse(argv[1]);
    colour_b = parse(argv[2]);
    WNDCLASSW cls{};
    cls.lpfnWndProc = procedure;
    cls.hInstance = ::GetModuleHandleW(nullptr);
    cls.lpszClassName = L"KestrovaColourWindow";
    ::RegisterClassW(&cls);
    const int width = ::GetSystemMetrics(SM_CXSCREEN);
    const int height = ::GetSystemMetrics(SM_CYSCREEN);
    HWND window = ::CreateWindowExW(WS_EX_TOPMOST, cls.lpszClassName, L"colours", WS_POPUP | WS_VISIBLE, 0,
                                    0, width, height, nullptr, nullptr, cls.hInstance, nullptr);
    if (window == nullptr) return 1;
    ::SetForegroundWindow(window);
    ::UpdateWindow(window);
    ::GdiFlush();
    std::printf("ready\n");
    std::fflush(stdout);
    const DWORD main_thread = ::GetCurrentThreadId();
    std::thread([main_thread] {
        char c;
        DWORD n = 0;
        while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &c, 1, &n, nullptr) && n > 0) {
        }
        ::PostThreadMessageW(main_thread, WM_QUIT, 0, 0);
    }).detach();
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    return 0;
}
