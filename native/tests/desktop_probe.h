// Shared pieces of the foreground-probe tests in GNOME Shell and KWin
// sessions: GTK test windows (the wayland_window helper, its title changed
// through its standard input), a private desktop-entry tree, a polling probe,
// and the real tracker as a process.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "probe/probe.h"

extern char** environ;

namespace kestrova::testing {

// One helper window; closing its stdin ends it.
class TestWindow {
  public:
    TestWindow(const std::string& app_id, const std::string& title) {
        int in[2], out[2];
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe");
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, in[0], 0);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        std::string program = KESTROVA_WAYLAND_WINDOW;
        std::vector<std::string> all{program, app_id, title};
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
    ~TestWindow() {
        close(stdin_);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;

    void set_title(const std::string& title) {
        const std::string line = title + "\n";
        if (::write(stdin_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            throw std::runtime_error("cannot retitle the helper window");
    }
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

// The real tracker, in a process group of its own (its web processes go
// with it), with its instance directory in `appdata`.
class Tracker {
  public:
    explicit Tracker(const std::filesystem::path& appdata) {
        std::vector<std::string> env_text;
        for (char** e = environ; *e != nullptr; ++e) env_text.emplace_back(*e);
        env_text.push_back("APPDATA=" + appdata.string());
        env_text.push_back("ASAN_OPTIONS=detect_leaks=0");
        std::vector<char*> env;
        for (auto& e : env_text) env.push_back(e.data());
        env.push_back(nullptr);
        std::string program = KESTROVA_TRACKER_EXE;
        char* argv[] = {program.data(), nullptr};
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
        const int rc = posix_spawn(&pid_, program.c_str(), nullptr, &attr, argv, env.data());
        posix_spawnattr_destroy(&attr);
        if (rc != 0) throw std::runtime_error("cannot start the tracker");
    }
    ~Tracker() {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    Tracker(const Tracker&) = delete;
    Tracker& operator=(const Tracker&) = delete;
    pid_t pid() const { return pid_; }

  private:
    pid_t pid_ = -1;
};

// Polls the probe until pred holds or `seconds` pass; returns the last answer.
template <typename Pred>
probe::ActiveAppInfo probe_until(Pred pred, int seconds = 10) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    probe::ActiveAppInfo info = probe::get_active_app();
    while (!pred(info) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        info = probe::get_active_app();
    }
    return info;
}

inline probe::ActiveAppInfo probe_for_title(const std::string& title) {
    return probe_until([&](const probe::ActiveAppInfo& i) { return i.title == title; });
}

inline std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

// Desktop entries of the test applications, in a private tree named by
// XDG_DATA_HOME and the head of XDG_DATA_DIRS (set before the probe's first
// lookup).
class DesktopEntries {
  public:
    explicit DesktopEntries(const std::string& tag) {
        root_ = std::filesystem::temp_directory_path() /
                ("kestrova-" + tag + "-" + std::to_string(getpid()));
        std::filesystem::create_directories(root_ / "data/applications");
        std::filesystem::create_directories(root_ / "system");
        write("org.kestrova.TestEditor.desktop",
              "[Desktop Entry]\nType=Application\nName=Test Editor\nExec=true\n");
        // Found by its StartupWMClass, not by its file name.
        write("kestrova-viewer-entry.desktop",
              "[Desktop Entry]\nType=Application\nName=Picture Viewer\nExec=true\n"
              "StartupWMClass=Kestrova-Viewer\n");
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        // The system's own data stays visible: GTK draws the window's
        // decorations with icons it finds through the shared MIME database.
        setenv("XDG_DATA_DIRS", ((root_ / "system").string() + ":/usr/share").c_str(), 1);
    }
    ~DesktopEntries() { std::filesystem::remove_all(root_); }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(root_ / "data/applications" / name) << text;
    }
    std::filesystem::path root() const { return root_; }

  private:
    std::filesystem::path root_;
};

}  // namespace kestrova::testing
