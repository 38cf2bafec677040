// Test helper for the probe tests: opens one X window with the given title
// properties, asks the window manager to make it active, prints "ready" and
// stays until its standard input closes.
//   probe_window [--net-wm-name HEX] [--net-wm-name-type ATOM] [--wm-name-latin1 HEX]
//                [--no-pid] [--pid N]
// HEX is the property's raw bytes in hexadecimal, so tests can send
// ill-formed UTF-8 or Latin-1 exactly. --net-wm-name-type writes
// _NET_WM_NAME with another type than UTF8_STRING (format 8). --pid writes
// N as _NET_WM_PID instead of the helper's own process id (a spoofed one).
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace {

std::string from_hex(const char* hex) {
    std::string out;
    for (std::size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex + i, 2), nullptr, 16)));
    }
    return out;
}

xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto cookie = xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookie, nullptr);
    const xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> net_wm_name, wm_name;
    std::string net_wm_name_type = "UTF8_STRING";
    bool with_pid = true;
    std::optional<std::uint32_t> claimed_pid;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--net-wm-name" && i + 1 < argc)
            net_wm_name = from_hex(argv[++i]);
        else if (arg == "--net-wm-name-type" && i + 1 < argc)
            net_wm_name_type = argv[++i];
        else if (arg == "--wm-name-latin1" && i + 1 < argc)
            wm_name = from_hex(argv[++i]);
        else if (arg == "--no-pid")
            with_pid = false;
        else if (arg == "--pid" && i + 1 < argc)
            claimed_pid = static_cast<std::uint32_t>(std::stoul(argv[++i]));
    }
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    if (xcb_connection_has_error(c)) return 1;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    xcb_screen_t* screen = screens.data;

    const xcb_window_t w = xcb_generate_id(c);
    const std::uint32_t values[] = {screen->white_pixel};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 40, 40, 320, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    if (net_wm_name) {
        const xcb_atom_t type = atom(c, net_wm_name_type.c_str());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_NAME"), type, 8,
                            static_cast<std::uint32_t>(net_wm_name->size()), net_wm_name->data());
    }
    if (wm_name) {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(wm_name->size()), wm_name->data());
    }
    if (with_pid) {
        const std::uint32_t pid = claimed_pid.value_or(static_cast<std::uint32_t>(getpid()));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, atom(c, "_NET_WM_PID"), XCB_ATOM_CARDINAL,
                            32, 1, &pid);
    }
    xcb_map_window(c, w);

    // Ask for activation as a pager would (source indication 2), which
    // window managers honour without focus-stealing rules.
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = atom(c, "_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(c, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    std::printf("ready\n");
    std::fflush(stdout);

    char buf[64];
    while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
    }
    xcb_disconnect(c);
    return 0;
}
