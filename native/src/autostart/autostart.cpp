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
#include <vector>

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

namespace {

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            n = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            n = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        for (std::size_t k = 1; k <= n; ++k) {
            if (i + k >= text.size()) return false;
            const auto d = static_cast<unsigned char>(text[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += n + 1;
    }
    return true;
}

struct Line {
    std::string_view text;  // the whole line, without its newline
    bool in_main_group = false;
    std::string_view key, value;  // for key=value lines
};

std::vector<Line> lines_of(std::string_view text) {
    std::vector<Line> out;
    bool in_main_group = false;
    while (!text.empty()) {
        const auto end = text.find('\n');
        Line line;
        line.text = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
        const std::string_view body = trim(line.text);
        if (!body.empty() && body.front() == '[') {
            in_main_group = body == "[Desktop Entry]";
        } else if (!body.empty() && body.front() != '#') {
            const auto eq = body.find('=');
            if (eq != std::string_view::npos) {
                line.key = trim(body.substr(0, eq));
                line.value = trim(body.substr(eq + 1));
            }
        }
        line.in_main_group = in_main_group;
        out.push_back(line);
    }
    return out;
}

std::optional<std::string_view> main_value(const std::vector<Line>& lines, std::string_view key) {
    std::optional<std::string_view> found;
    for (const Line& line : lines) {
        if (line.in_main_group && line.key == key) found = line.value;
    }
    return found;
}

// The Desktop Entry "string" escapes undone: \s \n \t \r \\.
std::string unescape_string_value(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const char next = value[++i];
        switch (next) {
            case 's':
                out += ' ';
                break;
            case 'n':
                out += '\n';
                break;
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            default:
                out += next;
        }
    }
    return out;
}

// The first argument of an Exec value (string escapes already undone):
// quoted ("..." with \" \` \$ \\ inside) or up to the first space; "%%" is
// "%", and any other field code in the program's name makes it malformed.
std::optional<std::string> first_exec_argument(std::string_view exec) {
    std::string raw;
    std::size_t i = 0;
    if (!exec.empty() && exec.front() == '"') {
        for (i = 1; i < exec.size() && exec[i] != '"'; ++i) {
            if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
            raw += exec[i];
        }
        if (i >= exec.size()) return std::nullopt;  // no closing quote
    } else {
        for (; i < exec.size() && exec[i] != ' '; ++i) raw += exec[i];
    }
    std::string program;
    for (std::size_t k = 0; k < raw.size(); ++k) {
        if (raw[k] != '%') {
            program += raw[k];
        } else if (k + 1 < raw.size() && raw[k + 1] == '%') {
            program += '%';
            ++k;
        } else {
            return std::nullopt;
        }
    }
    if (program.empty()) return std::nullopt;
    return program;
}

// The text without the keys through which the desktop's start-up settings
// turn an entry off (and on again).
std::string without_switches(std::string_view text) {
    std::string out;
    for (const Line& line : lines_of(text)) {
        if (line.in_main_group && (line.key == "Hidden" || line.key == "X-GNOME-Autostart-enabled"))
            continue;
        out.append(line.text);
        out += '\n';
    }
    return out;
}

// The text with Hidden=true in its [Desktop Entry] group (replacing any
// Hidden line there), everything else as it was.
std::string hidden(std::string_view text) {
    std::string out;
    bool added = false;
    for (const Line& line : lines_of(text)) {
        if (line.in_main_group && line.key == "Hidden") continue;
        out.append(line.text);
        out += '\n';
        if (!added && trim(line.text) == "[Desktop Entry]") {
            out += "Hidden=true\n";
            added = true;
        }
    }
    return out;
}

std::optional<std::string> read_entry(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::status(path, error);
    if (status.type() == fs::file_type::not_found) return std::nullopt;
    if (error) throw CommandError("Could not read the autostart entry: " + reason(error));
    if (!fs::is_regular_file(status)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CommandError("Could not read the autostart entry: " + reason(errno));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The path a program name of an Exec line runs: itself when it holds a
// "/", else the first match on PATH.
std::optional<fs::path> resolve_program(const std::string& program) {
    if (program.find('/') != std::string::npos) return fs::path(program);
    const char* path = std::getenv("PATH");
    std::string_view dirs = path != nullptr ? path : "";
    while (!dirs.empty()) {
        const auto colon = dirs.find(':');
        const fs::path candidate = fs::path(std::string(dirs.substr(0, colon))) / program;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        dirs = colon == std::string_view::npos ? std::string_view{} : dirs.substr(colon + 1);
    }
    return std::nullopt;
}

bool same_program(const std::string& program, const fs::path& executable) {
    if (executable.empty()) return false;
    const auto resolved = resolve_program(program);
    if (!resolved) return false;
    std::error_code error;
    return fs::equivalent(*resolved, executable, error) && !error;
}

bool starts(std::string_view text, const fs::path& executable) {
    const auto program = entry_program(text);
    return program && same_program(*program, executable);
}

}  // namespace

std::optional<std::string> exec_path_problem(std::string_view executable) {
    const std::string lead =
        "Launch at login is not possible from this folder: the program's path ";
    const std::string tail = ". Move the program to another folder.";
    if (!is_valid_utf8(executable)) return lead + "is not valid UTF-8 text" + tail;
    for (const char c : executable) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) return lead + "holds a control character" + tail;
        if (c == '%') return lead + "holds a \"%\", which desktops do not start at login" + tail;
        if (c == '\\') return lead + "holds a \"\\\", which desktops do not start at login" + tail;
    }
    return std::nullopt;
}

std::optional<std::string> entry_program(std::string_view text) {
    if (!is_valid_utf8(text)) return std::nullopt;
    const std::vector<Line> lines = lines_of(text);
    bool has_group = false;
    for (const Line& line : lines) has_group = has_group || trim(line.text) == "[Desktop Entry]";
    if (!has_group || main_value(lines, "Type") != std::optional<std::string_view>("Application"))
        return std::nullopt;
    const auto exec = main_value(lines, "Exec");
    if (!exec) return std::nullopt;
    return first_exec_argument(unescape_string_value(*exec));
}

bool is_our_entry(std::string_view text) {
    const std::vector<Line> lines = lines_of(text);
    const auto try_exec = main_value(lines, "TryExec");
    if (!try_exec) return false;
    return without_switches(text) == without_switches(entry_text(unescape_string_value(*try_exec)));
}

bool is_enabled(const fs::path& path, const fs::path& executable) {
    const std::optional<std::string> text = read_entry(path);
    if (!text || !entry_enables(*text) || !starts(*text, executable)) return false;
    // The session skips an entry whose TryExec program is missing.
    const auto try_exec = main_value(lines_of(*text), "TryExec");
    if (try_exec) {
        const auto program = resolve_program(unescape_string_value(*try_exec));
        if (!program || ::access(program->c_str(), X_OK) != 0) return false;
    }
    return true;
}

bool set_enabled(const fs::path& path, bool enabled, const fs::path& executable) {
    std::error_code error;
    const std::optional<std::string> text = read_entry(path);
    // An empty file is no entry: nothing of anyone's is lost by writing ours.
    const bool blank = text && text->find_first_not_of(" \t\r\n") == std::string::npos;
    const bool ours = !text || blank || is_our_entry(*text);
    if (enabled) {
        if (ours) {
            if (const auto problem = exec_path_problem(executable.string()))
                throw CommandError(*problem);
            fs::create_directories(path.parent_path(), error);
            if (error)
                throw CommandError("Could not create the autostart folder: " + reason(error));
            write_atomically(path, entry_text(executable));
        } else if (starts(*text, executable)) {
            // Someone's own entry for this program: only switched on again.
            if (!entry_enables(*text)) write_atomically(path, without_switches(*text));
        } else {
            throw CommandError(
                "An autostart entry that the tracker did not write is already at " + path.string() +
                " and starts another program; it was kept. Remove it to let the tracker start "
                "at login.");
        }
    } else if (!text || ours) {
        fs::remove(path, error);
        if (error) throw CommandError("Could not remove the autostart entry: " + reason(error));
    } else if (entry_enables(*text)) {
        // Someone else's entry is kept, turned off as desktops do it.
        write_atomically(path, hidden(*text));
    }
    return is_enabled(path, executable);
}

namespace {
fs::path required_entry_path() {
    const auto path = entry_path(current_environment());
    if (!path)
        throw CommandError("No configuration folder: neither XDG_CONFIG_HOME nor HOME is set");
    return *path;
}
}  // namespace

bool get_launch_at_login() { return is_enabled(required_entry_path(), running_executable()); }

bool set_launch_at_login(bool enabled) {
    return set_enabled(required_entry_path(), enabled, running_executable());
}

}  // namespace kestrova::autostart
