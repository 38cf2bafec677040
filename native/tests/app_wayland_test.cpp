// The real tracker in a Wayland session (headless sway): its window is a
// native Wayland toplevel (xdg_shell, not XWayland) with the application
// id, and a second start brings that window back to the front after another
// window took the focus, as the compositor sees it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "wayland_client.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using kestrova::testing::run_command;

struct View {
    std::string app_id, shell, name;
    bool focused = false;
    int pid = 0;
};

void collect(const nlohmann::json& node, std::vector<View>& out) {
    if (node.contains("app_id") && node["app_id"].is_string()) {
        View v;
        v.app_id = node["app_id"].get<std::string>();
        v.shell = node.value("shell", "");
        v.name = node["name"].is_string() ? node["name"].get<std::string>() : "";
        v.focused = node.value("focused", false);
        v.pid = node.value("pid", 0);
        out.push_back(v);
    }
    for (const char* key : {"nodes", "floating_nodes"}) {
        if (node.contains(key)) {
            for (const auto& child : node[key]) collect(child, out);
        }
    }
}

// The compositor's windows, from sway's tree.
std::vector<View> views() {
    std::vector<View> out;
    collect(nlohmann::json::parse(run_command("swaymsg -t get_tree")), out);
    return out;
}

template <typename Pred>
std::optional<View> wait_for_view(Pred pred, int seconds = 20) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        for (const View& v : views()) {
            if (pred(v)) return v;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
}

class Process {
  public:
    // With hold_stdin the process reads a pipe that stays open as long as
    // this object (the test window helper ends when its input closes).
    Process(const std::vector<std::string>& args, const std::string& appdata,
            bool hold_stdin = false, const std::vector<std::string>& extra_env = {}) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) {
            if (std::string_view(*e).starts_with("APPDATA=")) continue;
            env_text.emplace_back(*e);
        }
        env_text.push_back("APPDATA=" + appdata);
        env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> all = args;
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        int in[2] = {-1, -1};
        if (hold_stdin) {
            if (pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
            posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        }
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&fa);
        if (hold_stdin) {
            ::close(in[0]);
            stdin_ = in[1];
        }
        if (rc != 0) throw std::runtime_error("cannot start " + args[0]);
    }
    ~Process() {
        if (stdin_ >= 0) ::close(stdin_);
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }
    // Exit status, waiting at most `seconds`; nothing if still running then.
    std::optional<int> wait(int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            int status = 0;
            const pid_t r = ::waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            if (std::chrono::steady_clock::now() >= end) return std::nullopt;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

TEST(TrackerOnWayland, RunsNativelyAndASecondStartPresentsTheFirstWindow) {
    const fs::path appdata =
        fs::temp_directory_path() / ("kestrova-app-wayland-" + std::to_string(getpid()));
    fs::create_directories(appdata);
    // Removed however the test ends; the processes below are gone by then
    // (destroyed in reverse order, before this).
    struct RemoveAtEnd {
        fs::path path;
        ~RemoveAtEnd() { fs::remove_all(path); }
    } remove_at_end{appdata};
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

    Process tracker({KESTROVA_TRACKER_EXE}, appdata.string());
    const auto window =
        wait_for_view([](const View& v) { return v.app_id == KESTROVA_TRACKER_APP_ID; });
    ASSERT_TRUE(window) << "the tracker's window never appeared";
    EXPECT_EQ(window->shell, "xdg_shell") << "the window is not a native Wayland toplevel";
    EXPECT_EQ(window->name, "Kestrova Tracker");
    EXPECT_EQ(window->pid, tracker.pid());

    // Another window takes the focus; a second start brings the tracker
    // back: as a launcher without activation tokens starts it, and with a
    // token the compositor never issued (spent or foreign), which must not
    // keep the window from coming forward.
    const std::vector<std::vector<std::string>> launches = {{},
                                                            {"XDG_ACTIVATION_TOKEN=spent-token-1"}};
    for (const auto& env : launches) {
        SCOPED_TRACE(env.empty() ? "no token" : env[0]);
        Process other({KESTROVA_WAYLAND_WINDOW, "kestrova-other", "Another window"},
                      appdata.string(), true);
        ASSERT_TRUE(wait_for_view([](const View& v) {
            return v.app_id == "kestrova-other" && v.focused;
        })) << "the other window never took the focus";

        Process second({KESTROVA_TRACKER_EXE}, appdata.string(), false, env);
        EXPECT_EQ(second.wait(), 0) << "the second start did not end with exit code 0";
        const auto front = wait_for_view(
            [](const View& v) { return v.app_id == KESTROVA_TRACKER_APP_ID && v.focused; }, 10);
        EXPECT_TRUE(front) << "the running window was not brought forward";
        // Still one tracker window, the first one's.
        int trackers = 0;
        for (const View& v : views()) trackers += v.app_id == KESTROVA_TRACKER_APP_ID;
        EXPECT_EQ(trackers, 1);
        if (front) {
            EXPECT_EQ(front->pid, tracker.pid());
        }
    }
}

// The launcher helper: a window whose standard input takes commands and
// whose standard output answers, one line each.
class Launcher {
  public:
    explicit Launcher(const std::string& appdata) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        env_text.push_back("APPDATA=" + appdata);
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::vector<std::string> args = {KESTROVA_WAYLAND_LAUNCHER, "kestrova-launcher",
                                         "Launcher"};
        std::vector<char*> argv;
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), env.data());
        posix_spawn_file_actions_destroy(&fa);
        ::close(in[0]);
        ::close(out[1]);
        stdin_ = in[1];
        stdout_ = ::fdopen(out[0], "r");
        if (rc != 0) throw std::runtime_error("cannot start the launcher");
        if (line() != "ready") throw std::runtime_error("the launcher did not start");
    }
    ~Launcher() {
        ::close(stdin_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        std::fclose(stdout_);
    }
    std::string ask(const std::string& command) {
        const std::string text = command + "\n";
        if (::write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            return "";
        return line();
    }

  private:
    std::string line() {
        char buffer[512];
        if (std::fgets(buffer, sizeof buffer, stdout_) == nullptr) return "";
        std::string out = buffer;
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    pid_t pid_ = -1;
    int stdin_ = -1;
    FILE* stdout_ = nullptr;
};

TEST(TrackerOnWayland, TheLaunchersTokenIsTheOneHandedToTheCompositor) {
    // The running window makes a token of its own as well, and the
    // compositor accepts either, so focus alone cannot tell whether the
    // launcher's token was passed on. Tokens are spent by their use: after
    // the second start the launcher's token must be gone, and the launcher
    // can no longer activate its own window with it.
    const fs::path appdata =
        fs::temp_directory_path() / ("kestrova-app-wayland-token-" + std::to_string(getpid()));
    fs::create_directories(appdata);
    struct RemoveAtEnd {
        fs::path path;
        ~RemoveAtEnd() { fs::remove_all(path); }
    } remove_at_end{appdata};
    setenv("ASAN_OPTIONS", "detect_leaks=0", 1);

    Process tracker({KESTROVA_TRACKER_EXE}, appdata.string());
    ASSERT_TRUE(wait_for_view([](const View& v) { return v.app_id == KESTROVA_TRACKER_APP_ID; }));
    Launcher launcher(appdata.string());
    ASSERT_TRUE(wait_for_view([](const View& v) {
        return v.app_id == "kestrova-launcher" && v.focused;
    })) << "the launcher never took the focus";
    const std::string answer = launcher.ask("token");
    ASSERT_EQ(answer.rfind("token ", 0), 0u) << answer;
    const std::string token = answer.substr(6);
    ASSERT_FALSE(token.empty()) << "the compositor gave no token";

    Process second({KESTROVA_TRACKER_EXE}, appdata.string(), false,
                   {"XDG_ACTIVATION_TOKEN=" + token});
    EXPECT_EQ(second.wait(), 0);
    EXPECT_TRUE(wait_for_view(
        [](const View& v) { return v.app_id == KESTROVA_TRACKER_APP_ID && v.focused; }, 10))
        << "the running window was not brought forward";

    // Spent: the launcher's own use of it is refused, and the focus stays.
    EXPECT_EQ(launcher.ask("activate " + token), "sent");
    EXPECT_FALSE(wait_for_view(
        [](const View& v) { return v.app_id == "kestrova-launcher" && v.focused; }, 2))
        << "the launcher's token was never used by the tracker";
}

}  // namespace
