// The command line. The program takes no options but the two that every
// program answers, --help and --version: each prints its text on standard
// output and ends the process with 0, before anything else of start-up runs
// (no display, no instance directory, no guard). Every other word is
// ignored and the tracker starts as usual. Pure.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace kestrova::app {

enum class CommandLineAction { run, help, version };

// The first of --help and --version decides; `words` excludes the program
// name.
CommandLineAction command_line_action(std::span<const std::string_view> words);

// "Kestrova 1.0.0" and a line break.
std::string version_text();
// A short usage, ending with a line break.
std::string usage_text();

}  // namespace kestrova::app
