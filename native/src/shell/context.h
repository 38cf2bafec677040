// The configuration context handed from start-up to the shell: application
// identity, the main window's values, the embedded interface files and the
// window icon. Fixed at build time; generate_context() assembles it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/app_id.h"
#include "shell/assets.h"
#include "shell/shell.h"

namespace kestrova::shell {

struct WindowConfig {
    std::string label = "main";
    std::string title = "Kestrova Tracker";
    int width = 380;  // inner size at creation, logical pixels
    int height = 620;
    int min_width = 340;
    int min_height = 520;
    int max_width = 480;
    int max_height = 800;
    bool resizable = true;
};

// The origin of the embedded page on this platform's web view
// (kestrova://localhost with WebKitGTK, http://kestrova.localhost with
// WebView2); defined by the shell's platform file.
std::string default_page_origin();

struct Context {
    std::string product_name = KESTROVA_PRODUCT_NAME;
    std::string version = KESTROVA_VERSION;
    // Also the window's WM_CLASS (name and class) and Wayland application id.
    std::string identifier = std::string(kAppId);
    std::string package_name = "corvane-desktop-tracker";
    WindowConfig window;
    std::span<const EmbeddedFile> files;
    // The page the window loads first: the embedded index.html, or the
    // development server in builds made with KESTROVA_DEV_SERVER.
    std::string start_url;
    // Origin whose pages may call commands and receive events; the main
    // frame shows no document of another origin.
    std::string trusted_origin;
    // The shell's test driver turns this off to load a page of another
    // origin into the main frame, so that the bridge's own refusals can be
    // seen on it. The application never does.
    bool refuse_foreign_main_frame = true;
    // The bridge's per-run key (see bridge.h). Empty: a fresh random one,
    // as in the application. The test driver sets a known one, so that a
    // foreign page can present the right key and the origin rule alone be
    // seen to stop it. The application never sets it.
    std::string message_key;
    const std::uint8_t* icon_rgba = nullptr;  // kWindowIconSize square
    int icon_size = 0;
};

}  // namespace kestrova::shell
