// Launch at login through the XDG autostart entry (see autostart.h).
#include "autostart/autostart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>

#include "common/app_id.h"
#include "common/command_error.h"

namespace kestrova::autostart {
namespace fs = std::filesystem;

namespace {

std::optional<std::string> env_value(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

// A value of the Desktop Entry "string" type: backslash, newline, tab and
// carriage return escaped, a leading space kept as \s.
std::string escape_string_value(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case ' ':
                out += i == 0 ? "\\s" : " ";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// One Exec argument: always quoted, with the four characters that stay
// special inside quotes escaped, and "%" doubled (field codes).
std::string quote_exec_argument(std::string_view arg) {
    std::string out = "\"";
    for (const char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string_view trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string reason(const std::error_code& error) { return error.message(); }
std::string reason(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes `text` beside `path` and renames it over `path`, so a reader (the
// session at login) sees the old entry or the new one, never half of one.
void write_atomically(const fs::path& path, const std::string& text) {
    std::string temp = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temp.data());
    if (fd < 0) throw CommandError("Could not write the autostart entry: " + reason(errno));
    bool ok = fchmod(fd, 0644) == 0;
    std::size_t written = 0;
    while (ok && written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) written += static_cast<std::size_t>(n);
    }
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temp.c_str());
        throw CommandError("Could not write the autostart entry: " + reason(error));
    }
}

}  // namespace

Environment current_environment() { return {env_value("XDG_CONFIG_HOME"), env_value("HOME")}; }

std::optional<fs::path> entry_path(const Environment& env) {
    const std::string file = std::string(kAppId) + ".desktop";
    // The base directory specification: a relative XDG_CONFIG_HOME is invalid
    // and ignored, like an empty one.
    if (env.xdg_config_home && fs::path(*env.xdg_config_home).is_absolute()) {
        return fs::path(*env.xdg_config_home) / "autostart" / file;
    }
    if (env.home && fs::path(*env.home).is_absolute()) {
        return fs::path(*env.home) / ".config" / "autostart" / file;
    }
    return std::nullopt;
}

std::string without_deleted_suffix(std::string link_target) {
    constexpr std::string_view suffix = " (deleted)";
    if (link_target.size() > suffix.size() && link_target.ends_with(suffix)) {
        link_target.resize(link_target.size() - suffix.size());
    }
    return link_target;
}

fs::path running_executable() {
    std::error_code error;
    const fs::path target = fs::read_symlink("/proc/self/exe", error);
    if (error) throw CommandError("Could not find the tracker's program file: " + reason(error));
    return without_deleted_suffix(target.string());
}

std::string entry_text(const fs::path& executable) {
    const std::string exe = executable.string();
    std::ostringstream out;
    out << "[Desktop Entry]\n"
        << "Type=Application\n"
        << "Name=Kestrova\n"
        << "GenericName=Time Tracker\n"
        << "Comment=Starts the Kestrova time tracker at login\n"
        << "Exec=" << escape_string_value(quote_exec_argument(exe)) << "\n"
        << "TryExec=" << escape_string_value(exe) << "\n"
        << "Icon=" << kAppId << "\n"
        << "Terminal=false\n"
        << "X-GNOME-Autostart-enabled=true\n";
    return out.str();
}

bool entry_enables(std::string_view text) {
    bool in_main_group = false;
    bool enabled = true;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const std::string_view line = trim(text.substr(0, end));
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (line.front() == '[') {
            in_main_group = line == "[Desktop Entry]";
            continue;
        }
        const auto eq = line.find('=');
        if (!in_main_group || eq == std::string_view::npos) continue;
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        if (key == "Hidden") enabled = enabled && value != "true";
        if (key == "X-GNOME-Autostart-enabled") enabled = enabled && value != "false";
    }
    return enabled;
}

bool is_enabled(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return false;
    if (error) throw CommandError("Could not read the autostart entry: " + reason(error));
    if (!fs::is_regular_file(status)) return false;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError("Could not read the autostart entry: " + reason(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return entry_enables(text.str());
}

bool set_enabled(const fs::path& path, bool enabled, const fs::path& executable) {
    std::error_code error;
    if (enabled) {
        fs::create_directories(path.parent_path(), error);
        if (error) throw CommandError("Could not create the autostart folder: " + reason(error));
        write_atomically(path, entry_text(executable));
    } else {
        fs::remove(path, error);
        if (error) throw CommandError("Could not remove the autostart entry: " + reason(error));
    }
    return is_enabled(path);
}

namespace {
fs::path required_entry_path() {
    const auto path = entry_path(current_environment());
    if (!path)
        throw CommandError("No configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    return *path;
}
}  // namespace

bool get_launch_at_login() { return is_enabled(required_entry_path()); }

bool set_launch_at_login(bool enabled) {
    const fs::path path = required_entry_path();
    return set_enabled(path, enabled, enabled ? running_executable() : fs::path());
}

}  // namespace kestrova::autostart
