// What the entry routine does to the process before start-up, per platform.
#pragma once

#include <string>

namespace kestrova::app {

// Process-wide settings made before anything else runs (Linux: SIGPIPE
// ignored, WebKit on the system allocator with a fixed threshold for its
// own mappings and two arenas for all threads, JavaScriptCore without its
// compilers; Windows: the application user
// model id, which groups the window with the Start-menu shortcut).
void prepare_process();

// The activation token that the desktop's launcher gave this launch
// (Wayland: XDG_ACTIVATION_TOKEN, removed from the environment so that no
// child reuses it); empty where the desktop has none.
std::string take_activation_token();

}  // namespace kestrova::app
