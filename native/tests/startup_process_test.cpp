// The entry routine as a real process on a virtual display (openbox as the
// window manager): the second launch, a restart after kill -9, a guard that
// cannot be taken, and the instance directory without APPDATA. Each test
// gives the tracker its own APPDATA, HOME, TMPDIR and XDG directories, so no
// test sees another's instance.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "main/startup.h"
#include "startup_squatter.h"
#include "xvfb_server.h"

extern char** environ;

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kAlreadyRunning =
    "[Corvane OS] Tracker is already running. Bringing the existing window forward.\n";

// Polls `condition` until it holds or `limit` passes. The processes under
// test run on their own; there is no clock to move.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds limit = 30s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return condition();
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Output of a command line (xdotool), trailing newline removed.
std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
        char buf[256];
        while (std::fgets(buf, sizeof buf, p)) out += buf;
        ::pclose(p);
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// Prefix that points a command at another display than the test's own.
std::string on_display(const std::string& display) {
    return display.empty() ? std::string() : "DISPLAY=" + display + " ";
}

// Visible top-level windows of a process (by _NET_WM_PID).
std::vector<std::string> windows_of(pid_t pid, const std::string& display = {}) {
    return lines_of(command_output(on_display(display) + "xdotool search --onlyvisible --pid " +
                                   std::to_string(pid)));
}

std::vector<std::string> tracker_windows(const std::string& display = {}) {
    return lines_of(command_output(on_display(display) +
                                   "xdotool search --onlyvisible --name '^Kestrova Tracker$'"));
}

std::string active_window() { return command_output("xdotool getactivewindow"); }

class Process {
  public:
    // Starts `argv` with the test's environment changed by `overrides`
    // (nullopt unsets); stdout and stderr go to files in `dir`.
    Process(std::vector<std::string> argv,
            const std::map<std::string, std::optional<std::string>>& overrides, const fs::path& dir,
            const std::string& tag)
        : out_(dir / (tag + ".out")), err_(dir / (tag + ".err")) {
        std::map<std::string, std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string kv = *e;
            const auto eq = kv.find('=');
            if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
        }
        for (const auto& [k, v] : overrides) {
            if (v) {
                env[k] = *v;
            } else {
                env.erase(k);
            }
        }
        std::vector<std::string> env_strings;
        for (const auto& [k, v] : env) env_strings.push_back(k + "=" + v);

        pid_ = ::fork();
        if (pid_ == 0) {
            // Its own process group: the tracker's helpers (web and network
            // processes) are killed together with it.
            ::setpgid(0, 0);
            std::vector<char*> args, envp;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            for (auto& e : env_strings) envp.push_back(e.data());
            envp.push_back(nullptr);
            std::freopen(out_.c_str(), "w", stdout);
            std::freopen(err_.c_str(), "w", stderr);
            ::chdir(dir.c_str());
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        if (pid_ > 0) ::setpgid(pid_, pid_);  // also here: no race with the first kill
    }
    ~Process() { kill9(); }

    pid_t pid() const { return pid_; }

    // Exit code, or nullopt if the process is still running after `limit`.
    std::optional<int> wait_exit(std::chrono::milliseconds limit) {
        if (exit_code_) return exit_code_;
        eventually(
            [&] {
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                    return true;
                }
                return false;
            },
            limit);
        return exit_code_;
    }
    bool running() { return !wait_exit(0ms).has_value(); }
    // Kills the process and its group. Helpers that outlive it are
    // reparented to the test (a subreaper) and reaped by reap_descendants().
    void kill9() {
        if (pid_ <= 0) return;
        ::kill(-pid_, SIGKILL);
        if (!exit_code_) {
            ::kill(pid_, SIGKILL);
            wait_exit(10s);
        }
    }
    std::string err() const { return read_file(err_); }
    std::string out() const { return read_file(out_); }

  private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
    fs::path out_, err_;
};

// Every process below the test, including those whose parent has died.
std::vector<pid_t> children_of_this_process() {
    std::vector<pid_t> pids;
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
        std::ifstream in(task.path() / "children");
        for (pid_t pid; in >> pid;) pids.push_back(pid);
    }
    return pids;
}

// Kills and reaps every remaining descendant (web processes, a bus that a
// library autolaunched), so nothing writes into the test's directories
// once it removes them. The test is a subreaper, so orphans come to it.
void reap_descendants() {
    const auto end = std::chrono::steady_clock::now() + 20s;
    for (;;) {
        const std::vector<pid_t> pids = children_of_this_process();
        if (pids.empty() || std::chrono::steady_clock::now() > end) return;
        for (pid_t pid : pids) {
            ::kill(-pid, SIGKILL);
            ::kill(pid, SIGKILL);
        }
        for (pid_t pid : pids) ::waitpid(pid, nullptr, 0);
    }
}

class StartupProcess : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // The session is the display (each test sets its own), not the
        // login session the tests happen to run in.
        ::unsetenv("XDG_SESSION_ID");
    }

    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("kestrova-startup-process-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(root_);
        for (const char* d : {"appdata", "home", "tmp", "data", "cache", "config", "state", "run"})
            fs::create_directories(root_ / d);
        fs::permissions(root_ / "run", fs::perms::owner_all);
        env_ = {{"APPDATA", (root_ / "appdata").string()},
                {"HOME", (root_ / "home").string()},
                {"TMPDIR", (root_ / "tmp").string()},
                {"XDG_DATA_HOME", (root_ / "data").string()},
                {"XDG_CACHE_HOME", (root_ / "cache").string()},
                {"XDG_CONFIG_HOME", (root_ / "config").string()},
                {"XDG_STATE_HOME", (root_ / "state").string()},
                {"XDG_RUNTIME_DIR", (root_ / "run").string()}};
    }
    void TearDown() override {
        processes_.clear();
        reap_descendants();
        fs::remove_all(root_);
    }

    Process& launch(const std::string& tag) {
        processes_.push_back(std::make_unique<Process>(
            std::vector<std::string>{KESTROVA_TRACKER_EXE}, env_, root_, tag));
        return *processes_.back();
    }
    void other_window() {
        processes_.push_back(std::make_unique<Process>(
            std::vector<std::string>{"/usr/bin/xmessage", "-title", "Other Window", "other"}, env_,
            root_, "xmessage"));
    }
    // Waits for the tracker's window; fails the test if none comes.
    std::string window_of(Process& p, const std::string& display = {}) {
        std::string id;
        const bool shown = eventually([&] {
            auto w = windows_of(p.pid(), display);
            if (!w.empty()) id = w.front();
            return !id.empty() || !p.running();
        });
        EXPECT_TRUE(shown && !id.empty()) << "no window; stderr: " << p.err();
        return id;
    }

    // The fallback guard's key for this test's APPDATA.
    std::string guard_lock_path() const {
        return (fs::path(*env_.at("APPDATA")) / KESTROVA_TRACKER_APP_ID / "instance.lock").string();
    }

    fs::path root_;
    std::map<std::string, std::optional<std::string>> env_;
    std::vector<std::unique_ptr<Process>> processes_;
};

TEST_F(StartupProcess, SecondLaunchBringsTheFirstForwardAndExits) {
    Process& first = launch("first");
    const std::string first_window = window_of(first);
    ASSERT_FALSE(first_window.empty());
    EXPECT_EQ(first.err().find("[Corvane OS]"), std::string::npos) << first.err();

    // Another window takes the focus, so the activation is visible.
    other_window();
    std::string other_id;
    ASSERT_TRUE(eventually([&] {
        // xmessage sets no _NET_WM_PID: found by its title.
        auto w = lines_of(command_output("xdotool search --onlyvisible --name '^Other Window$'"));
        if (w.empty()) return false;
        other_id = w.front();
        command_output("xdotool windowactivate --sync " + other_id);
        return active_window() == other_id;
    }));

    Process& second = launch("second");
    EXPECT_EQ(second.wait_exit(15s), std::optional<int>(0));
    EXPECT_EQ(second.err(), kAlreadyRunning);
    EXPECT_EQ(second.out(), "");

    EXPECT_TRUE(eventually([&] { return active_window() == first_window; }, 10s))
        << "active window: " << command_output("xdotool getactivewindow getwindowname");
    EXPECT_EQ(command_output("xdotool getactivewindow getwindowname"), "Kestrova Tracker");
    EXPECT_EQ(tracker_windows().size(), 1u) << "the second launch made no window";
    EXPECT_TRUE(first.running()) << "the first instance is untouched";
}

TEST_F(StartupProcess, AfterKillNineANewLaunchStartsNormally) {
    Process& first = launch("first");
    ASSERT_FALSE(window_of(first).empty());
    first.kill9();

    Process& next = launch("next");
    ASSERT_FALSE(window_of(next).empty());
    EXPECT_TRUE(next.running());
    EXPECT_EQ(next.err().find("[Corvane OS]"), std::string::npos)
        << "neither 'already running' nor a guard failure: " << next.err();
}

TEST_F(StartupProcess, UnusableGuardNameContinuesWithoutTheGuard) {
    // Without a runtime directory the guard is an abstract socket. Its name
    // is taken by a socket that is no instance (bound, not listening), as a
    // named mutex's name can be taken by another kind of object. The tracker
    // must start anyway, and so must a further launch.
    env_["XDG_RUNTIME_DIR"] = std::nullopt;
    const std::string name = instance_socket_name(guard_lock_path(), ::geteuid(), session_key());
    const int squatter = bind_guard_squatter(name);
    ASSERT_GE(squatter, 0);

    const std::string expected =
        "[Corvane OS] Could not create instance lock (instance lock name is held by a socket that "
        "does not accept connections (error code 111)). Continuing without it.\n";
    Process& first = launch("first");
    ASSERT_FALSE(window_of(first).empty());
    EXPECT_NE(first.err().find(expected), std::string::npos) << first.err();

    Process& second = launch("second");
    ASSERT_FALSE(window_of(second).empty());
    EXPECT_NE(second.err().find(expected), std::string::npos) << second.err();
    EXPECT_TRUE(first.running());
    EXPECT_TRUE(second.running());
    EXPECT_EQ(tracker_windows().size(), 2u) << "two full instances";
    ::close(squatter);
}

TEST_F(StartupProcess, WithoutAppdataTheInstanceDirectoryIsTheUsersStateDirectory) {
    // Another user made the old shared place first: a link to a directory
    // of theirs. The tracker neither enters it nor writes through it.
    env_["APPDATA"] = std::nullopt;
    const fs::path planted = root_ / "tmp" / KESTROVA_TRACKER_APP_ID;
    const fs::path target = root_ / "foreign";
    fs::create_directories(target);
    fs::create_directory_symlink(target, planted);
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(target.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::lchown(planted.c_str(), 65534, 65534), 0);
    }

    Process& tracker = launch("tracker");
    ASSERT_FALSE(window_of(tracker).empty());
    const fs::path expected = root_ / "state" / KESTROVA_TRACKER_APP_ID;
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(fs::status(expected).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(tracker.pid()) + "/cwd"), expected);
    EXPECT_FALSE(fs::exists(expected / "instance.lock")) << "the guard writes nothing here";
    EXPECT_TRUE(fs::is_empty(target)) << "nothing written through the planted link";
    EXPECT_EQ(fs::read_symlink(planted), target) << "the planted link is left alone";

    // The same session keys the guard: a second launch finds the first.
    Process& second = launch("second");
    EXPECT_EQ(second.wait_exit(15s), std::optional<int>(0));
    EXPECT_EQ(second.err(), kAlreadyRunning);
}

TEST_F(StartupProcess, TwoSessionsOfOneUserEachGetTheirOwnWindow) {
    // One user, two login sessions: one per display, and (same display) two
    // session ids. Each session runs its own tracker; a second start in a
    // session presents that session's window and exits.
    XvfbServer other("800x600x24");  // a login session on another display
    ASSERT_FALSE(other.name().empty()) << "no second X server";

    Process& here = launch("here");
    const std::string here_window = window_of(here);
    ASSERT_FALSE(here_window.empty());

    env_["DISPLAY"] = other.name();
    Process& there = launch("there");
    ASSERT_FALSE(window_of(there, other.name()).empty());
    EXPECT_EQ(there.err().find("[Corvane OS]"), std::string::npos) << there.err();
    EXPECT_TRUE(here.running());

    Process& again_there = launch("again-there");
    EXPECT_EQ(again_there.wait_exit(15s), std::optional<int>(0));
    EXPECT_EQ(again_there.err(), kAlreadyRunning);
    EXPECT_EQ(tracker_windows(other.name()).size(), 1u);

    // A login session id, when there is one, decides instead of the display.
    env_.erase("DISPLAY");
    env_["XDG_SESSION_ID"] = "c7";
    Process& session = launch("session");
    ASSERT_FALSE(window_of(session).empty());
    EXPECT_EQ(session.err().find("[Corvane OS]"), std::string::npos) << session.err();
    Process& same_session = launch("same-session");
    EXPECT_EQ(same_session.wait_exit(15s), std::optional<int>(0));
    EXPECT_EQ(same_session.err(), kAlreadyRunning);
    EXPECT_EQ(tracker_windows().size(), 2u) << "one for the display's session, one for c7";
    EXPECT_TRUE(here.running());
    EXPECT_TRUE(there.running());
}

TEST_F(StartupProcess, OtherUserHoldingTheFallbackNameCannotHoldUpTheStart) {
    // No runtime directory: the guard is the abstract name, which any local
    // user can bind first. Another user does, with a full backlog (listen(0)
    // and one connection of its own it never accepts), so connecting would
    // block for ever. The tracker starts after the guard's timeout, unguarded.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the squatter as another user";
    env_["XDG_RUNTIME_DIR"] = std::nullopt;
    const std::string name = instance_socket_name(guard_lock_path(), ::geteuid(), session_key());
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(ready[0]);
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, name.data(), name.size());
        const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 0) != 0)
            ::_exit(1);
        const int filler = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (::connect(filler, reinterpret_cast<sockaddr*>(&addr), len) != 0) ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1) << "the squatter could not take the name";
    ::close(ready[0]);

    Process& tracker = launch("tracker");
    EXPECT_FALSE(window_of(tracker).empty()) << "start-up is held up";
    EXPECT_NE(tracker.err().find(
                  "[Corvane OS] Could not create instance lock (the running instance did not "
                  "answer within 2 s). Continuing without it.\n"),
              std::string::npos)
        << tracker.err();
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
}

TEST_F(StartupProcess, FloodOfConnections) {
    // A flood of connections does not make a second launch start another
    // instance. Any process of the user can connect to the activation socket, and each
    // connection holds one of the tracker's descriptors. The tracker runs
    // with a limit of 512 descriptors (the usual one is 1024; less keeps the
    // test within the test's own usual limit); the flood opens more idle
    // connections than that, and holds them. A second launch must still
    // reach the first instance and bring its window forward.
    processes_.push_back(std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/prlimit", "--nofile=512", KESTROVA_TRACKER_EXE}, env_,
        root_, "first"));
    Process& first = *processes_.back();
    const std::string first_window = window_of(first);
    ASSERT_FALSE(first_window.empty());

    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const rlimit before = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    ASSERT_GE(limit.rlim_cur, 1024u) << "the test needs more descriptors than the tracker has";

    const std::string socket_path = session_socket_file(root_ / "run", session_key()).string();
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket_path.c_str(), sizeof addr.sun_path - 1);
    std::vector<int> flood;
    const auto give_up = std::chrono::steady_clock::now() + 20s;
    while (flood.size() < 600 && std::chrono::steady_clock::now() < give_up) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            flood.push_back(fd);
        } else {
            ::close(fd);  // the backlog is full for now
            std::this_thread::sleep_for(1ms);
        }
    }

    other_window();
    std::string other_id;
    ASSERT_TRUE(eventually([&] {
        auto w = lines_of(command_output("xdotool search --onlyvisible --name '^Other Window$'"));
        if (w.empty()) return false;
        other_id = w.front();
        command_output("xdotool windowactivate --sync " + other_id);
        return active_window() == other_id;
    }));

    Process& second = launch("second");
    EXPECT_EQ(second.wait_exit(15s), std::optional<int>(0));
    EXPECT_EQ(second.err(), kAlreadyRunning);
    EXPECT_TRUE(eventually([&] { return active_window() == first_window; }, 10s));
    EXPECT_EQ(tracker_windows().size(), 1u) << "a second instance started";
    EXPECT_TRUE(first.running());

    for (int fd : flood) ::close(fd);
    ::setrlimit(RLIMIT_NOFILE, &before);
}

// True when a process running as `uid` can open `path` for reading.
bool readable_by(uid_t uid, const fs::path& path) {
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(uid) != 0 || ::setuid(uid) != 0) ::_exit(2);
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK);
        ::_exit(fd >= 0 ? 0 : 1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(StartupProcess, AnotherUserCannotReadTheProfile) {
    // The usual session umask (022) and folders that an earlier build left
    // open to everyone (0755): the web view's profile holds the offline
    // queue's full screenshots, entries and notes. Another local user must
    // read none of it.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to try the files as another user";
    const mode_t before = ::umask(022);
    const fs::path earlier[] = {root_ / "data" / KESTROVA_TRACKER_APP_ID / "webview",
                                root_ / "cache" / KESTROVA_TRACKER_APP_ID / "webview",
                                root_ / "appdata" / KESTROVA_TRACKER_APP_ID};
    for (const fs::path& dir : earlier) {
        fs::create_directories(dir);
        fs::permissions(dir.parent_path(), fs::perms(0755));
        fs::permissions(dir, fs::perms(0755));
    }
    // The test's tree itself may be entered by anyone, as a home is.
    for (const fs::path& dir : {root_, root_ / "data", root_ / "cache", root_ / "appdata"})
        fs::permissions(dir, fs::perms(0755));

    Process& tracker = launch("tracker");
    ::umask(before);
    ASSERT_FALSE(window_of(tracker).empty());
    // The page opens its IndexedDB store at start, before the first render.
    const fs::path profile = root_ / "data" / KESTROVA_TRACKER_APP_ID / "webview";
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(profile, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->path().filename() == "IndexedDB.sqlite3") return true;
        }
        return false;
    })) << "the page's IndexedDB file never appeared";

    std::vector<std::string> readable;
    std::size_t files = 0;
    for (const char* base : {"data", "cache", "appdata"}) {
        const fs::path top = root_ / base / KESTROVA_TRACKER_APP_ID;
        EXPECT_EQ(fs::status(top).permissions() & fs::perms::all, fs::perms::owner_all) << top;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(top, ec);
             it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory()) {
                EXPECT_EQ(
                    it->status().permissions() & (fs::perms::group_all | fs::perms::others_all),
                    fs::perms::none)
                    << it->path();
            }
            if (!it->is_regular_file()) continue;
            ++files;
            if (readable_by(65534, it->path())) readable.push_back(it->path().string());
        }
    }
    EXPECT_GT(files, 0u);
    EXPECT_EQ(readable, std::vector<std::string>{}) << "files another user can read";
}

TEST_F(StartupProcess, ApplicationThatCannotBeBuiltIsAFatalError) {
    // No X server answers on this display: the shell cannot build the
    // application, which ends start-up with code 101 and one message.
    env_["DISPLAY"] = ":4097";
    Process& tracker = launch("tracker");
    EXPECT_EQ(tracker.wait_exit(20s), std::optional<int>(101));
    const std::string err = tracker.err();
    EXPECT_EQ(err.rfind("[Corvane OS] error while running the application: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;

    // Its guard went with it.
    env_.erase("DISPLAY");  // back to the test's own display
    Process& next = launch("next");
    EXPECT_FALSE(window_of(next).empty());
}

}  // namespace
}  // namespace kestrova::app
