#include "main/command_line.h"

namespace kestrova::app {

CommandLineAction command_line_action(std::span<const std::string_view> words) {
    for (std::string_view word : words) {
        if (word == "--help") return CommandLineAction::help;
        if (word == "--version") return CommandLineAction::version;
    }
    return CommandLineAction::run;
}

std::string version_text() {
    return std::string(KESTROVA_PRODUCT_NAME " ") + KESTROVA_VERSION + "\n";
}

std::string usage_text() {
    return "Usage: corvane-desktop-tracker [--help | --version]\n"
           "\n"
           "Kestrova Tracker records work sessions for the Kestrova service. Without\n"
           "options it opens its window, or brings the running one to the front.\n"
           "\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n";
}

}  // namespace kestrova::app
