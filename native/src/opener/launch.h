// Starting the desktop's handler for a web address. Internal to the opener;
// tests call it with a recording program in place of the real handler.
#pragma once

#include <string>

namespace kestrova::opener {

// Starts program (looked up on PATH when it has no "/") with the single
// argument url, byte for byte, without a shell, and returns as soon as it
// runs; the child is reaped in the background. The child keeps the standard
// streams and no other file descriptor, and starts in the root directory, so
// nothing it is given resolves against the tracker's working directory.
// Throws kestrova::CommandError with the system's error text (for example
// "No such file or directory") when the program cannot be started.
void launch_handler(const std::string& program, const std::string& url);

// Hands url to the desktop's default handler for web addresses: xdg-open
// through launch_handler on Linux; on Windows the shell's open-document
// operation (ShellExecuteExW, verb "open", the address as its one
// parameter, no command interpreter), which starts the default browser.
// Returns as soon as the handler was started; throws kestrova::CommandError
// with the system's error text otherwise.
void open_with_default_handler(const std::string& url);

}  // namespace kestrova::opener
