// get_active_app against a real X display with openbox: windows opened by
// the probe_window helper (run from copies with chosen file names) become
// active and are reported with their title, pid and application name. The
// application directories are a private temporary tree (XDG_DATA_HOME,
// XDG_DATA_DIRS), set before the first lookup.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "probe/probe.h"

extern char** environ;

namespace kestrova::probe {
namespace {

namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

std::string hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// One helper window; closing its stdin ends it.
class TestWindow {
  public:
    TestWindow(const std::string& program, const std::vector<std::string>& args) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> all{program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&fa);
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        if (rc != 0) throw std::runtime_error("spawn " + program);
        char buf[16] = {};
        const ssize_t n = read(out[0], buf, sizeof buf - 1);  // "ready" once mapped
        close(out[0]);
        if (n <= 0) throw std::runtime_error("helper window did not start");
    }
    ~TestWindow() { close_window(); }
    void close_window() {
        if (pid_ <= 0) return;
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// Polls the probe until pred holds or 10 s pass; returns the last answer.
template <typename Pred>
ActiveAppInfo probe_until(Pred pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    ActiveAppInfo info = get_active_app();
    while (!pred(info) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        info = get_active_app();
    }
    return info;
}

ActiveAppInfo probe_for_pid(pid_t pid) {
    return probe_until(
        [pid](const ActiveAppInfo& i) { return i.process_id == std::uint32_t(pid); });
}

void expect_fallback(const ActiveAppInfo& info) {
    EXPECT_EQ(info.app_name, "Desktop Workspace");
    EXPECT_EQ(info.title, "Active Session");
    EXPECT_EQ(info.process_id, 0u);
}

class ProbeX11 : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        root_ = fs::temp_directory_path() / ("kestrova-probe-" + std::to_string(getpid()));
        fs::create_directories(root_ / "data/applications");
        fs::create_directories(root_ / "system");
        fs::create_directories(root_ / "bin");
        fs::create_directories(root_ / "real");
        fs::create_directories(root_ / "link");
        const fs::path helper = KESTROVA_PROBE_WINDOW;
        auto install = [&](const fs::path& to) {
            fs::copy_file(helper, to, fs::copy_options::overwrite_existing);
            fs::permissions(to, fs::perms::owner_all);
        };
        // Found on PATH by a bare Exec name.
        install(root_ / "bin/kv-entry-window");
        // Named through a symlink in TryExec; Exec runs another program.
        install(root_ / "real/kv-linked-window");
        fs::create_symlink(root_ / "real/kv-linked-window", root_ / "link/kv-link");
        // No desktop entry names it.
        install(root_ / "bin/kv-plain-window.bin");

        write(root_ / "data/applications/kv-entry.desktop",
              "[Desktop Entry]\nType=Application\nName=Probe Test Window\n"
              "Exec=kv-entry-window %U\n");
        write(root_ / "data/applications/kv-linked.desktop",
              "[Desktop Entry]\nType=Application\nName=Linked Window Entry\nTryExec=" +
                  (root_ / "link/kv-link").string() + "\nExec=env KV=1 " +
                  (root_ / "link/kv-link").string() + "\n");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_DATA_DIRS", (root_ / "system").c_str(), 1);
        const std::string path = (root_ / "bin").string() + ":" + std::getenv("PATH");
        setenv("PATH", path.c_str(), 1);
    }
    static void TearDownTestSuite() { fs::remove_all(root_); }
    static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
    static fs::path root_;
};
fs::path ProbeX11::root_;

struct WindowCase {
    const char* name;
    const char* program;  // relative to the temporary tree
    std::vector<std::string> args;
    std::string app_name;
    std::string title;
};

TEST_F(ProbeX11, ReportsTheActiveWindow) {
    const WindowCase cases[] = {
        // Desktop entry whose Exec names the program on PATH.
        {"entry by PATH",
         "bin/kv-entry-window",
         {"--net-wm-name", hex("Probe Window \xE2\x9C\x93")},
         "Probe Test Window",
         "Probe Window \xE2\x9C\x93"},
        // Desktop entry whose TryExec is a symlink to the executable.
        {"entry by TryExec symlink",
         "link/kv-link",
         {"--net-wm-name", hex("Linked")},
         "Linked Window Entry",
         "Linked"},
        // No entry: the file name without its extension.
        {"no entry",
         "bin/kv-plain-window.bin",
         {"--net-wm-name", hex("Plain")},
         "kv-plain-window",
         "Plain"},
        // 300 UTF-16 units (two UTF-8 bytes each) are cut to 254.
        {"long title",
         "bin/kv-plain-window.bin",
         {"--net-wm-name", hex(repeat("\xC3\xA9", 300))},
         "kv-plain-window",
         repeat("\xC3\xA9", 254)},
        // Without _NET_WM_NAME, WM_NAME is read as Latin-1.
        {"WM_NAME Latin-1",
         "bin/kv-plain-window.bin",
         {"--wm-name-latin1", hex("Caf\xE9")},
         "kv-plain-window",
         "Caf\xC3\xA9"},
        // Ill-formed UTF-8 in the title becomes U+FFFD.
        {"ill-formed title",
         "bin/kv-plain-window.bin",
         {"--net-wm-name", hex("a\xFF"
                               "b")},
         "kv-plain-window",
         "a" + kFffd + "b"},
        // No title at all: the empty text.
        {"untitled", "bin/kv-plain-window.bin", {}, "kv-plain-window", ""},
        // _NET_WM_NAME of another type than UTF8_STRING is not read (the
        // server sends no bytes for it): WM_NAME is the title.
        {"_NET_WM_NAME as STRING",
         "bin/kv-plain-window.bin",
         {"--net-wm-name", hex("odd"), "--net-wm-name-type", "STRING", "--wm-name-latin1",
          hex("Fallback")},
         "kv-plain-window",
         "Fallback"},
        {"_NET_WM_NAME as COMPOUND_TEXT",
         "bin/kv-plain-window.bin",
         {"--net-wm-name", hex("odd"), "--net-wm-name-type", "COMPOUND_TEXT", "--wm-name-latin1",
          hex("Caf\xE9")},
         "kv-plain-window",
         "Caf\xC3\xA9"},
        {"_NET_WM_NAME of another type and no WM_NAME",
         "bin/kv-plain-window.bin",
         {"--net-wm-name", hex("odd"), "--net-wm-name-type", "ATOM"},
         "kv-plain-window",
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestWindow window((root_ / c.program).string(), c.args);
        const ActiveAppInfo info = probe_for_pid(window.pid());
        EXPECT_EQ(info.process_id, std::uint32_t(window.pid()));
        EXPECT_EQ(info.app_name, c.app_name);
        EXPECT_EQ(info.title, c.title);
    }
}

// A program whose executable was removed or replaced since it started, as a
// package upgrade does: the kernel then names it "<path> (deleted)".
TEST_F(ProbeX11, ExecutableRemovedOrReplacedSinceStart) {
    const struct {
        const char* name;
        const char* program;
        bool replace;  // a new file at the same path, else the path is gone
        std::string app_name;
    } cases[] = {
        {"removed: the file name", "bin/kv-gone-window", false, "kv-gone-window"},
        {"replaced: its desktop entry", "bin/kv-upgraded-window", true, "Upgraded Window Entry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path program = root_ / c.program;
        fs::copy_file(KESTROVA_PROBE_WINDOW, program, fs::copy_options::overwrite_existing);
        fs::permissions(program, fs::perms::owner_all);
        // Installed as a package installs it: the program, then its entry.
        if (c.replace) {
            write(root_ / "data/applications/kv-upgraded.desktop",
                  "[Desktop Entry]\nType=Application\nName=Upgraded Window Entry\nExec=" +
                      program.string() + "\n");
        }
        TestWindow window(program.string(), {"--net-wm-name", hex("Old build")});
        fs::remove(program);
        if (c.replace) {
            fs::copy_file(KESTROVA_PROBE_WINDOW, program);
            fs::permissions(program, fs::perms::owner_all);
        }
        ASSERT_TRUE(fs::read_symlink("/proc/" + std::to_string(window.pid()) + "/exe")
                        .string()
                        .ends_with(" (deleted)"));
        const ActiveAppInfo info = probe_until([&](const ActiveAppInfo& i) {
            return i.process_id == std::uint32_t(window.pid()) && i.app_name == c.app_name;
        });
        EXPECT_EQ(info.app_name, c.app_name);
        EXPECT_EQ(info.title, "Old build");
    }
}

// The tracker's own window: a window of this very process is reported under
// the description the executable carries, not its file name.
TEST_F(ProbeX11, OwnWindowIsReportedUnderTheOwnDescription) {
    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    ASSERT_FALSE(xcb_connection_has_error(c));
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&screens);
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screens.data->root, 10, 10, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screens.data->root_visual, 0, nullptr);
    auto intern_now = [&](const char* name) {
        auto reply = xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
        const xcb_atom_t atom = reply ? reply->atom : 0;
        std::free(reply);
        return atom;
    };
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern_now("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                        32, 1, &pid);
    const std::string title = "Kestrova Tracker";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, intern_now("_NET_WM_NAME"),
                        intern_now("UTF8_STRING"), 8, static_cast<std::uint32_t>(title.size()),
                        title.data());
    xcb_map_window(c, w);
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = intern_now("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;
    xcb_send_event(c, 0, screens.data->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    const ActiveAppInfo info = probe_for_pid(getpid());
    xcb_disconnect(c);
    EXPECT_EQ(info.process_id, pid);
    EXPECT_EQ(info.app_name, "Kestrova");
    EXPECT_EQ(info.title, "Kestrova Tracker");
}

// An entry installed while the tracker runs is found without a restart.
TEST_F(ProbeX11, DesktopEntryAddedWhileRunningIsFound) {
    const fs::path program = root_ / "bin/kv-late-window";
    fs::copy_file(KESTROVA_PROBE_WINDOW, program, fs::copy_options::overwrite_existing);
    fs::permissions(program, fs::perms::owner_all);
    TestWindow window(program.string(), {"--net-wm-name", hex("Late")});
    EXPECT_EQ(probe_for_pid(window.pid()).app_name, "kv-late-window");
    write(root_ / "data/applications/kv-late.desktop",
          "[Desktop Entry]\nType=Application\nName=Late Entry\nExec=kv-late-window\n");
    const ActiveAppInfo info =
        probe_until([](const ActiveAppInfo& i) { return i.app_name == "Late Entry"; });
    EXPECT_EQ(info.app_name, "Late Entry");
    EXPECT_EQ(info.process_id, std::uint32_t(window.pid()));
}

TEST_F(ProbeX11, TheProcessIsTheXServersRecordNotTheWindowsClaim) {
    // _NET_WM_PID is written by the window's own client, so any program can
    // name another one there (or none). The X server knows which process
    // made the window (XRes, for local clients): that one is reported.
    // A process the test started whose name gives it away: sleep.
    const pid_t other = ::fork();
    if (other == 0) {
        ::execl("/bin/sleep", "sleep", "30", nullptr);
        ::_exit(127);
    }
    struct Case {
        const char* name;
        std::vector<std::string> pid_args;
    };
    const Case cases[] = {
        {"_NET_WM_PID names another process", {"--pid", std::to_string(other)}},
        {"_NET_WM_PID names no process", {"--pid", "4000000"}},
        {"no _NET_WM_PID", {"--no-pid"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = {"--net-wm-name", hex(c.name)};
        args.insert(args.end(), c.pid_args.begin(), c.pid_args.end());
        TestWindow window((root_ / "bin/kv-plain-window.bin").string(), args);
        const ActiveAppInfo info =
            probe_until([&](const ActiveAppInfo& i) { return i.title == c.name; });
        EXPECT_EQ(info.title, c.name);
        EXPECT_EQ(info.process_id, std::uint32_t(window.pid()));
        EXPECT_EQ(info.app_name, "kv-plain-window");
    }
    ::kill(other, SIGKILL);
    ::waitpid(other, nullptr, 0);
}

TEST_F(ProbeX11, NoActiveWindowGivesFallback) {
    TestWindow window((root_ / "bin/kv-plain-window.bin").string(), {"--net-wm-name", hex("A")});
    ASSERT_EQ(probe_for_pid(window.pid()).process_id, std::uint32_t(window.pid()));
    const auto pid = std::uint32_t(window.pid());
    window.close_window();
    expect_fallback(probe_until([&](const ActiveAppInfo& i) { return i.process_id != pid; }));
}

std::size_t open_descriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator{}));
}

TEST_F(ProbeX11, CallsReleaseWhatTheyOpen) {
    TestWindow window((root_ / "bin/kv-entry-window").string(), {"--net-wm-name", hex("R")});
    ASSERT_EQ(probe_for_pid(window.pid()).process_id, std::uint32_t(window.pid()));
    // The first lookup lets GIO set up its index of the application folders
    // (with its folder monitors), which it keeps; every later call must end
    // with as many descriptors as it started with.
    const std::size_t before = open_descriptors();
    for (int i = 0; i < 50; ++i) {
        ASSERT_EQ(get_active_app().app_name, "Probe Test Window");
    }
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(ProbeX11, NoDisplayGivesFallback) {
    const std::string display = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    const ActiveAppInfo info = get_active_app();
    setenv("DISPLAY", display.c_str(), 1);
    expect_fallback(info);
}

TEST(ProbeRecord, KeysInOrder) {
    EXPECT_EQ(to_json({"Terminal", "bash", 42}).dump(),
              R"({"app_name":"Terminal","title":"bash","process_id":42})");
}

}  // namespace
}  // namespace kestrova::probe
