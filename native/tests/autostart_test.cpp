// Launch at login: where the entry lives, what it says, and the file work.
// The Exec line is checked against GIO's desktop-entry reader (the parser the
// desktop's session uses), not against our own quoting.
#include "autostart/autostart.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "common/app_id.h"
#include "common/command_error.h"

namespace fs = std::filesystem;
using namespace kestrova::autostart;

namespace {

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

class TempDir {
  public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "kestrova-autostart-XXXXXX").string();
        path_ = mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path_, ignored);
    }
    const fs::path& path() const { return path_; }

  private:
    fs::path path_;
};

const std::string kFile = std::string(kestrova::kAppId) + ".desktop";

}  // namespace

// Base directory rules: XDG_CONFIG_HOME when absolute, else $HOME/.config;
// relative or empty values are invalid and ignored.
TEST(AutostartPath, FollowsTheBaseDirectoryRules) {
    struct Case {
        const char* name;
        Environment env;
        std::optional<fs::path> expected;
    };
    const Case cases[] = {
        {"config home set", {"/cfg", "/home/ana"}, fs::path("/cfg/autostart") / kFile},
        {"config home unset",
         {std::nullopt, "/home/ana"},
         fs::path("/home/ana/.config/autostart") / kFile},
        {"config home empty", {"", "/home/ana"}, fs::path("/home/ana/.config/autostart") / kFile},
        {"config home relative",
         {"cfg", "/home/ana"},
         fs::path("/home/ana/.config/autostart") / kFile},
        {"nothing usable", {"cfg", std::nullopt}, std::nullopt},
        {"relative home", {std::nullopt, "home"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_path(c.env), c.expected);
    }
}

TEST(AutostartPath, RunningExecutableDropsTheDeletedMark) {
    EXPECT_EQ(without_deleted_suffix("/usr/bin/corvane-desktop-tracker (deleted)"),
              "/usr/bin/corvane-desktop-tracker");
    EXPECT_EQ(without_deleted_suffix("/opt/a (deleted)/b"), "/opt/a (deleted)/b");
    EXPECT_EQ(running_executable(), fs::canonical("/proc/self/exe"));
}

// Program paths with every character that is special in an Exec line or a
// desktop-entry string: GIO must read back exactly the path we wrote.
TEST(AutostartEntry, ExecNamesThePathExactlyForTheSessionsParser) {
    TempDir dir;
    // Real files: GIO drops an entry whose TryExec program does not exist.
    // ("%" is left out: GIO looks for the program before it undoes the "%%"
    // that the Desktop Entry rules require, so it refuses such paths.)
    const std::string folders[] = {
        "plain",       "My Builds",   "quote\"and'single",
        "$HOME `id` ", "back\\slash", "semi;colon&amp|pipe(paren)*?#~<>",
        "tab\there",
    };
    for (const std::string& folder : folders) {
        const std::string exe = (dir.path() / folder / "corvane-desktop-tracker").string();
        SCOPED_TRACE(exe);
        fs::create_directories(dir.path() / folder);
        write_text(exe, "#!/bin/sh\n");
        fs::permissions(exe, fs::perms::owner_all);
        const fs::path file = dir.path() / kFile;
        write_text(file, entry_text(exe));
        GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
        ASSERT_NE(info, nullptr);
        gchar** argv = nullptr;
        GError* error = nullptr;
        const char* commandline = g_app_info_get_commandline(G_APP_INFO(info));
        ASSERT_NE(commandline, nullptr);
        ASSERT_TRUE(g_shell_parse_argv(commandline, nullptr, &argv, &error))
            << (error != nullptr ? error->message : "");
        ASSERT_NE(argv[0], nullptr);
        EXPECT_EQ(std::string(argv[0]), exe);
        EXPECT_EQ(argv[1], nullptr) << "one argument only";
        g_strfreev(argv);
        // TryExec makes GIO (and the session) skip the entry when the program is gone.
        gchar* try_exec = g_desktop_app_info_get_string(info, "TryExec");
        EXPECT_EQ(std::string(try_exec), exe);
        g_free(try_exec);
        EXPECT_STREQ(g_app_info_get_name(G_APP_INFO(info)), "Kestrova");
        g_object_unref(info);
    }
}

// The desktop's own start-up settings disable an entry in place.
TEST(AutostartEntry, DisabledEntriesDoNotCount) {
    struct Case {
        const char* name;
        const char* text;
        bool enables;
    };
    const Case cases[] = {
        {"plain", "[Desktop Entry]\nType=Application\nExec=x\n", true},
        {"hidden", "[Desktop Entry]\nExec=x\nHidden=true\n", false},
        {"hidden with blanks", "[Desktop Entry]\nHidden = true\n", false},
        {"hidden false", "[Desktop Entry]\nHidden=false\n", true},
        {"gnome switch off", "[Desktop Entry]\nX-GNOME-Autostart-enabled=false\n", false},
        {"gnome switch on", "[Desktop Entry]\nX-GNOME-Autostart-enabled=true\n", true},
        {"other group only", "[Desktop Entry]\nExec=x\n[Desktop Action a]\nHidden=true\n", true},
        {"commented", "[Desktop Entry]\n# Hidden=true\n", true},
        {"our own entry", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(entry_enables(c.text != nullptr ? c.text : entry_text("/usr/bin/x")), c.enables);
    }
}

// An executable file at dir/relative (the programs that entries start).
fs::path program_at(const fs::path& dir, const std::string& relative) {
    const fs::path exe = dir / relative;
    fs::create_directories(exe.parent_path());
    write_text(exe, "#!/bin/sh\n");
    fs::permissions(exe, fs::perms::owner_all);
    return exe;
}

TEST(AutostartFiles, TickWritesAndClearRemoves) {
    TempDir dir;
    const fs::path exe = program_at(dir.path(), "bin/corvane-desktop-tracker");
    const fs::path other = program_at(dir.path(), "opt/other");
    // The autostart folder does not exist yet, as on a fresh account.
    const fs::path file = dir.path() / "config" / "autostart" / kFile;
    EXPECT_FALSE(is_enabled(file, exe));

    EXPECT_TRUE(set_enabled(file, true, exe));
    EXPECT_TRUE(is_enabled(file, exe));
    EXPECT_EQ(read_text(file), entry_text(exe));
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                  fs::perms::others_read);
    // Ticking from another program replaces our entry; no temporary file is
    // left beside it. The box is on only for the program the entry starts.
    EXPECT_TRUE(set_enabled(file, true, other));
    EXPECT_EQ(read_text(file), entry_text(other));
    EXPECT_FALSE(is_enabled(file, exe)) << "the entry starts another program";
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), {}), 1);

    EXPECT_FALSE(set_enabled(file, false, other));
    EXPECT_FALSE(fs::exists(file));
    // Clearing when nothing is there is not an error.
    EXPECT_FALSE(set_enabled(file, false, other));
}

TEST(AutostartFiles, TickingADisabledEntryEnablesIt) {
    // Our entry, turned off since in the desktop's start-up settings.
    TempDir dir;
    const fs::path exe = program_at(dir.path(), "bin/corvane-desktop-tracker");
    const fs::path file = dir.path() / kFile;
    write_text(file,
               entry_text(program_at(dir.path(), "old/corvane-desktop-tracker")) + "Hidden=true\n");
    EXPECT_FALSE(is_enabled(file, exe));
    EXPECT_TRUE(set_enabled(file, true, exe));
    EXPECT_EQ(read_text(file), entry_text(exe));
}

// What the box shows and what ticking and clearing do, for what may lie at
// the entry's place. "on" only for an entry that the session's readers run
// and that starts this very program.
TEST(AutostartFiles, TheBoxTellsTheTruthAndHandWrittenEntriesAreKept) {
    TempDir dir;
    const fs::path exe = program_at(dir.path(), "bin/corvane-desktop-tracker");
    const fs::path other = program_at(dir.path(), "bin/other-tool");
    const std::string quoted = "\"" + exe.string() + "\"";
    const std::string hand =
        "[Desktop Entry]\nType=Application\nName=My tracker\nExec=" + exe.string() +
        " --from-login\n";
    struct Case {
        const char* name;
        std::string text;
        bool shown_on;
        // After ticking: on, and the text (empty: ours for exe), or the
        // error's start.
        bool tick_on;
        std::string after_tick;
        std::string tick_error;
        // After clearing: the file is gone (nullopt) or holds this text.
        std::optional<std::string> after_clear;
    };
    const std::string ours = entry_text(exe);
    const Case cases[] = {
        {"our entry", ours, true, true, ours, "", std::nullopt},
        {"an empty file", "", false, true, ours, "", std::nullopt},
        {"another program's entry of that name",
         "[Desktop Entry]\nType=Application\nName=Other\nExec=" + other.string() + "\n", false,
         false, "", "An autostart entry that the tracker did not write",
         "[Desktop Entry]\nHidden=true\nType=Application\nName=Other\nExec=" + other.string() +
             "\n"},
        {"a hand-written entry for this program", hand, true, true, hand, "",
         "[Desktop Entry]\nHidden=true\n" + hand.substr(std::string("[Desktop Entry]\n").size())},
        {"a hand-written entry, turned off", hand + "Hidden=true\n", false, true, hand, "",
         hand + "Hidden=true\n"},
        {"a hand-written entry with a quoted Exec",
         "[Desktop Entry]\nType=Application\nExec=" + quoted + "\n", true, true,
         "[Desktop Entry]\nType=Application\nExec=" + quoted + "\n", "",
         "[Desktop Entry]\nHidden=true\nType=Application\nExec=" + quoted + "\n"},
        {"not an application", "[Desktop Entry]\nType=Link\nExec=" + exe.string() + "\n", false,
         false, "", "An autostart entry that the tracker did not write",
         "[Desktop Entry]\nHidden=true\nType=Link\nExec=" + exe.string() + "\n"},
        {"no [Desktop Entry] group", "Exec=" + exe.string() + "\n", false, false, "",
         "An autostart entry that the tracker did not write", "Exec=" + exe.string() + "\n"},
        {"a field code in the program's name",
         "[Desktop Entry]\nType=Application\nExec=" + exe.string() + "%u\n", false, false, "",
         "An autostart entry that the tracker did not write",
         "[Desktop Entry]\nHidden=true\nType=Application\nExec=" + exe.string() + "%u\n"},
        {"a TryExec that is gone",
         "[Desktop Entry]\nType=Application\nExec=" + exe.string() + "\nTryExec=/nonexistent\n",
         false, false, "", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir.path() / "autostart" / kFile;
        fs::create_directories(file.parent_path());
        write_text(file, c.text);
        EXPECT_EQ(is_enabled(file, exe), c.shown_on);

        if (!c.tick_error.empty()) {
            try {
                set_enabled(file, true, exe);
                ADD_FAILURE() << "ticking gave no error";
            } catch (const kestrova::CommandError& e) {
                EXPECT_EQ(std::string(e.what()).rfind(c.tick_error, 0), 0u) << e.what();
            }
            EXPECT_EQ(read_text(file), c.text) << "the entry was changed";
        } else if (c.name != std::string("a TryExec that is gone")) {
            EXPECT_EQ(set_enabled(file, true, exe), c.tick_on);
            EXPECT_EQ(read_text(file), c.after_tick);
        }

        write_text(file, c.text);
        if (c.name == std::string("a TryExec that is gone")) continue;
        EXPECT_FALSE(set_enabled(file, false, exe));
        if (c.after_clear) {
            EXPECT_EQ(read_text(file), *c.after_clear);
        } else {
            EXPECT_FALSE(fs::exists(file)) << "our entry is removed";
        }
        fs::remove(file);
    }
}

// A program path that one of the session's readers would not run is
// refused with a line for the window, and nothing is written. The paths
// that pass are read back by systemd's autostart generator (where it is
// installed) as the very program.
TEST(AutostartFiles, ProgramPathsTheDesktopCannotStartAreRefused) {
    TempDir dir;
    struct Case {
        const char* name;
        std::string folder;
        const char* refusal;  // nullptr: accepted
    };
    const Case cases[] = {
        {"plain", "plain", nullptr},
        {"spaces", "My Builds", nullptr},
        {"quotes and shell characters", "quote\"and'single $HOME `id`;&|", nullptr},
        {"percent", "per%cent", "holds a \"%\""},
        {"backslash", "back\\slash", "holds a \"\\\""},
        {"tab", "tab\there", "holds a control character"},
        {"not UTF-8", "caf\xE9", "is not valid UTF-8 text"},
    };
    const fs::path config = dir.path() / "config";
    const fs::path file = config / "autostart" / kFile;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path exe = program_at(dir.path(), "bin/" + c.folder + "/corvane-desktop-tracker");
        if (c.refusal == nullptr) {
            EXPECT_FALSE(exec_path_problem(exe.string()));
            EXPECT_TRUE(set_enabled(file, true, exe));
            const fs::path generated = dir.path() / "units";
            fs::remove_all(generated);
            fs::create_directories(generated);
            const char* generator =
                "/usr/lib/systemd/user-generators/systemd-xdg-autostart-generator";
            if (::access(generator, X_OK) == 0) {
                const std::string command = "XDG_CONFIG_HOME='" + config.string() +
                                            "' XDG_CONFIG_DIRS=/nonexistent " + generator + " '" +
                                            generated.string() + "' '" + generated.string() +
                                            "' '" + generated.string() + "' 2>/dev/null";
                ASSERT_EQ(std::system(command.c_str()), 0);
                const fs::path unit =
                    generated / ("app-" + std::string(kestrova::kAppId) + "@autostart.service");
                EXPECT_TRUE(fs::exists(unit)) << "systemd's generator skipped the entry";
            }
            EXPECT_TRUE(set_enabled(file, false, exe) == false);
        } else {
            const auto problem = exec_path_problem(exe.string());
            ASSERT_TRUE(problem);
            EXPECT_NE(problem->find(c.refusal), std::string::npos) << *problem;
            try {
                set_enabled(file, true, exe);
                ADD_FAILURE() << "ticking gave no error";
            } catch (const kestrova::CommandError& e) {
                EXPECT_EQ(std::string(e.what()), *problem);
            }
            EXPECT_FALSE(fs::exists(file)) << "an entry the desktop would skip was written";
        }
    }
}

// Failures leave the state as it was and say what could not be done. A
// regular file where the folder should be fails for root too.
TEST(AutostartFiles, FailuresReportAndChangeNothing) {
    TempDir dir;
    const fs::path blocker = dir.path() / "autostart";
    write_text(blocker, "not a folder");
    const fs::path file = blocker / kFile;
    try {
        set_enabled(file, true, "/usr/bin/x");
        FAIL() << "no error";
    } catch (const kestrova::CommandError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Could not create the autostart folder: ", 0), 0u)
            << e.what();
    }
    EXPECT_EQ(read_text(blocker), "not a folder");
    EXPECT_FALSE(is_enabled(file, "/usr/bin/x"));

    // A folder in the entry's place cannot be removed as an entry.
    const fs::path folder_entry = dir.path() / "other" / kFile;
    fs::create_directories(folder_entry / "inside");
    EXPECT_THROW(set_enabled(folder_entry, false, {}), kestrova::CommandError);
    EXPECT_TRUE(fs::is_directory(folder_entry));

    if (geteuid() != 0) {  // permission bits do not stop root
        const fs::path ro = dir.path() / "ro";
        fs::create_directories(ro);
        fs::permissions(ro, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_THROW(set_enabled(ro / kFile, true, "/usr/bin/x"), kestrova::CommandError);
        EXPECT_FALSE(fs::exists(ro / kFile));
    }
}
