// A window for the probe's Windows tests. Built several times: with a
// version resource of its own, without one (Tool.exe), and as
// ApplicationFrameHost.exe.
//
//   probe_window <title in UTF-8 hex>     a top-level window with that title,
//                                         brought to the foreground
//   probe_window --inner <frame hwnd>     a child window in another
//                                         process's frame, given the focus
//
// Prints "ready <hwnd>" once the window is up, then runs until its standard
// input ends.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

std::wstring from_hex_utf8(const char* hex) {
    std::string bytes;
    for (const char* p = hex; p[0] != '\0' && p[1] != '\0'; p += 2)
        bytes.push_back(static_cast<char>(std::strtoul(std::string(p, 2).c_str(), nullptr, 16)));
    if (bytes.empty()) return {};
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    HWND window = nullptr;
    if (argc == 3 && std::string(argv[1]) == "--inner") {
        HWND frame = reinterpret_cast<HWND>(std::strtoull(argv[2], nullptr, 16));
        // The frame's thread and ours share input, as a packaged
        // application's window and its frame do.
        const DWORD frame_thread = ::GetWindowThreadProcessId(frame, nullptr);
        ::AttachThreadInput(::GetCurrentThreadId(), frame_thread, TRUE);
        window = ::CreateWindowExW(0, L"EDIT", L"inner", WS_CHILD | WS_VISIBLE, 10, 10, 200, 100, frame,
                                   nullptr, nullptr, nullptr);
        ::SetFocus(window);
    } else {
        const std::wstring title = argc >= 2 ? from_hex_utf8(argv[1]) : L"";
        window = ::CreateWindowExW(0, L"STATIC", title.c_str(), WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50,
                                   400, 300, nullptr, nullptr, nullptr, nullptr);
        ::SetForegroundWindow(window);
    }
    if (window == nullptr) return 1;
    std::printf("ready %llx\n", static_cast<unsigned long long>(reinterpret_cast<UINT_PTR>(window)));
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
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
    return 0;
}
