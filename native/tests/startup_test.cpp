// Start-up pieces in-process: instance directory and working directory, the
// lock path text, the guard's three outcomes over real abstract sockets, the
// activation exchange, and the large-stack thread.
#include "main/startup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "startup_squatter.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Sets or unsets environment variables for one test and restores them.
class EnvOverride {
  public:
    void set(const char* name, std::optional<std::string> value) {
        const char* old = std::getenv(name);
        saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
        apply(name, value);
    }
    ~EnvOverride() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) apply(it->first, it->second);
    }

  private:
    static void apply(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

fs::path fresh_dir(const std::string& tag) {
    fs::path dir =
        fs::temp_directory_path() / ("kestrova-startup-" + tag + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// ---- directories ----------------------------------------------------------------
TEST(StartupDirs, InstanceDirUnderAppdataIsCreatedOnEveryCall) {
    const fs::path root = fresh_dir("appdata");
    EnvOverride env;
    env.set("APPDATA", (root / "roaming" / "deep").string());
    const fs::path expected = root / "roaming" / "deep" / "com.corvane.tracker";
    EXPECT_EQ(instance_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected)) << "parents created too";
    fs::remove_all(root / "roaming");
    EXPECT_EQ(instance_dir(), expected);
    EXPECT_TRUE(fs::is_directory(expected)) << "created again on the next call";
    EXPECT_EQ(instance_lock_path(), (expected / "instance.lock").string());
    EXPECT_FALSE(fs::exists(expected / "instance.lock")) << "no lock file is written";
}

// Without APPDATA the base is the user's state directory, never a directory
// shared with other users (the temporary directory is not even looked at).
TEST(StartupDirs, WithoutAppdataTheStateDirectoryIsTheBase) {
    const fs::path root = fresh_dir("state");
    const struct {
        const char* name;
        std::optional<std::string> state_home;
        fs::path expected;
    } cases[] = {
        {"XDG_STATE_HOME set", (root / "state").string(), root / "state" / "com.corvane.tracker"},
        {"XDG_STATE_HOME unset", std::nullopt,
         root / "home" / ".local" / "state" / "com.corvane.tracker"},
        {"XDG_STATE_HOME empty", "", root / "home" / ".local" / "state" / "com.corvane.tracker"},
        {"XDG_STATE_HOME relative: ignored", "relative/state",
         root / "home" / ".local" / "state" / "com.corvane.tracker"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "state");
        fs::remove_all(root / "home");
        EnvOverride env;
        env.set("APPDATA", std::nullopt);
        env.set("TMPDIR", (root / "tmp").string());
        env.set("HOME", (root / "home").string());
        env.set("XDG_STATE_HOME", c.state_home);
        EXPECT_EQ(instance_dir(), c.expected);
        EXPECT_TRUE(is_own_directory(c.expected));
        EXPECT_EQ(fs::status(c.expected).permissions() & fs::perms::all, fs::perms::owner_all)
            << "created for the user alone";
        EXPECT_FALSE(fs::exists(root / "tmp" / "com.corvane.tracker"));
    }
}

TEST(StartupDirs, UncreatableDirectoryIsReturnedAnyway) {
    const fs::path root = fresh_dir("file");
    std::ofstream(root / "plain-file") << "x";
    EnvOverride env;
    env.set("APPDATA", (root / "plain-file").string());
    EXPECT_EQ(instance_dir(), root / "plain-file" / "com.corvane.tracker");
}

enum class Planted { nothing, file_as_base, symlink, foreign_owner };

struct CwdCase {
    const char* name;
    Planted planted;  // what stands where the instance directory should be
    bool home_set;
    const char* expected;  // "instance", "home" or "unchanged"
};

const CwdCase kCwdCases[] = {
    {"instance directory", Planted::nothing, true, "instance"},
    {"instance directory impossible: HOME", Planted::file_as_base, true, "home"},
    {"instance directory impossible, no HOME: unchanged", Planted::file_as_base, false,
     "unchanged"},
    // Made by someone else before the first start: never entered.
    {"symbolic link to another directory: HOME", Planted::symlink, true, "home"},
    {"directory of another user: HOME", Planted::foreign_owner, true, "home"},
};

TEST(StartupDirs, WorkingDirectoryChoice) {
    const fs::path start = fs::current_path();
    for (const auto& c : kCwdCases) {
        SCOPED_TRACE(c.name);
        if (c.planted == Planted::foreign_owner && ::geteuid() != 0) {
            std::cout << "skipped without root: " << c.name << "\n";
            continue;
        }
        const fs::path root = fresh_dir("cwd");
        fs::create_directories(root / "home");
        fs::create_directories(root / "unchanged");
        fs::create_directories(root / "elsewhere");
        std::ofstream(root / "file") << "x";
        fs::create_directories(root / "appdata");
        if (c.planted == Planted::symlink) {
            fs::create_directory_symlink(root / "elsewhere", root / "appdata/com.corvane.tracker");
        } else if (c.planted == Planted::foreign_owner) {
            fs::create_directories(root / "appdata/com.corvane.tracker");
            ASSERT_EQ(::chown((root / "appdata/com.corvane.tracker").c_str(), 65534, 65534), 0);
        }
        fs::current_path(root / "unchanged");
        EnvOverride env;
        env.set("APPDATA",
                (root / (c.planted == Planted::file_as_base ? "file" : "appdata")).string());
        env.set("HOME",
                c.home_set ? std::optional<std::string>((root / "home").string()) : std::nullopt);
        enter_working_directory();
        const fs::path expected = std::string(c.expected) == "instance"
                                      ? root / "appdata" / "com.corvane.tracker"
                                      : root / c.expected;
        EXPECT_EQ(fs::current_path(), expected);
        fs::current_path(start);
    }
}

// ---- lock path text ---------------------------------------------------------------
TEST(StartupLockPath, IllFormedBytesBecomeReplacementCharacters) {
    const std::string fffd = "\xEF\xBF\xBD";
    const struct {
        const char* name;
        std::string in, out;
    } cases[] = {
        {"ascii", "/tmp/a/instance.lock", "/tmp/a/instance.lock"},
        {"valid two, three and four bytes", "/h/\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80",
         "/h/\xC3\xA9/\xE2\x82\xAC/\xF0\x9F\x98\x80"},
        {"Latin-1 byte", "/h/caf\xE9/x", "/h/caf" + fffd + "/x"},
        {"truncated sequence then ascii", "/\xE2\x82/x", "/" + fffd + "/x"},
        {"overlong", "\xC0\xAF", fffd + fffd},
        {"surrogate", "\xED\xA0\x80", fffd + fffd + fffd},
        {"above U+10FFFF", "\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},
        {"lone continuation", "a\x80z", "a" + fffd + "z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(to_valid_utf8(c.in), c.out);
    }
}

TEST(StartupLockPath, SocketNamePerPathAndUser) {
    const std::string a = "/home/ana/.config/com.corvane.tracker/instance.lock";
    const std::string b = "/tmp/com.corvane.tracker/instance.lock";
    EXPECT_EQ(instance_socket_name(a, 1000), instance_socket_name(a, 1000));
    EXPECT_NE(instance_socket_name(b, 1000), instance_socket_name(b, 1001))
        << "two users sharing the temporary directory must not share a guard";
    EXPECT_NE(instance_socket_name(a, 1000), instance_socket_name(b, 1000));
    const std::string long_path = "/" + std::string(4000, 'x') + "/instance.lock";
    EXPECT_LE(instance_socket_name(long_path, 4294967294u).size() + 1,
              sizeof(sockaddr_un::sun_path));
    EXPECT_EQ(instance_socket_name(long_path, 7).find('\\'), std::string::npos);
    EXPECT_NE(instance_socket_name(a, 1000, "display-%3A1"),
              instance_socket_name(a, 1000, "display-%3A2"))
        << "two sessions of one user have a guard each";
}

// ---- guard scope ------------------------------------------------------------------
TEST(StartupScope, SessionKeyFromTheEnvironment) {
    const struct {
        const char* name;
        std::optional<std::string> session_id, display, wayland;
        std::string key;
    } cases[] = {
        {"session id first", "c2", ":1", "wayland-0", "session-c2"},
        {"else the X display", std::nullopt, ":1", "wayland-0", "display-%3A1"},
        {"screen number dropped", std::nullopt, ":1.0", std::nullopt, "display-%3A1"},
        {"remote display", std::nullopt, "host.example:10.2", std::nullopt,
         "display-host.example%3A10"},
        {"empty session id skipped", "", ":3", std::nullopt, "display-%3A3"},
        {"else the Wayland display", std::nullopt, std::nullopt, "wayland-1", "wayland-wayland-1"},
        {"nothing", std::nullopt, std::nullopt, std::nullopt, "default"},
        {"path characters escaped", "../x/y", std::nullopt, std::nullopt, "session-..%2Fx%2Fy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvOverride env;
        env.set("XDG_SESSION_ID", c.session_id);
        env.set("DISPLAY", c.display);
        env.set("WAYLAND_DISPLAY", c.wayland);
        EXPECT_EQ(session_key(), c.key);
    }
    EnvOverride env;
    env.set("XDG_SESSION_ID", std::string(300, 's'));
    const std::string a = session_key();
    env.set("XDG_SESSION_ID", std::string(299, 's') + "t");
    const std::string b = session_key();
    EXPECT_LE(a.size(), 48u);
    EXPECT_NE(a, b) << "long keys that differ only at the end stay apart";
}

TEST(StartupScope, OnlyAPrivateRuntimeDirectoryIsUsed) {
    const fs::path root = fresh_dir("runtime");
    fs::create_directories(root / "ok");
    fs::permissions(root / "ok", fs::perms::owner_all, fs::perm_options::replace);
    fs::create_directories(root / "group-readable");
    fs::permissions(root / "group-readable",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec,
                    fs::perm_options::replace);
    fs::create_directory_symlink(root / "ok", root / "link");
    std::ofstream(root / "file") << "x";
    fs::create_directories(root / "foreign");
    fs::permissions(root / "foreign", fs::perms::owner_all, fs::perm_options::replace);
    const bool root_user = ::geteuid() == 0;
    if (root_user) {
        ASSERT_EQ(::chown((root / "foreign").c_str(), 65534, 65534), 0);
    }
    const struct {
        const char* name;
        std::optional<std::string> value;
        bool usable;
    } cases[] = {
        {"private directory", (root / "ok").string(), true},
        {"unset", std::nullopt, false},
        {"empty", "", false},
        {"relative", "ok", false},
        {"group may enter", (root / "group-readable").string(), false},
        {"symbolic link", (root / "link").string(), false},
        {"a file", (root / "file").string(), false},
        {"missing", (root / "missing").string(), false},
        {"too long for a socket address", "/" + std::string(200, 'r'), false},
        {"another user's", (root / "foreign").string(), !root_user},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EnvOverride env;
        env.set("XDG_RUNTIME_DIR", c.value);
        const auto dir = private_runtime_dir();
        EXPECT_EQ(dir.has_value(), c.usable);
        if (dir && c.usable) {
            EXPECT_EQ(*dir, fs::path(*c.value));
        }
    }
}

// ---- guard ------------------------------------------------------------------------
std::string unique_lock_path(const std::string& tag) {
    return "/nonexistent/kestrova-test-" + tag + "-" + std::to_string(::getpid()) +
           "/instance.lock";
}

// A holder as the application runs it: activation requests served on a
// runtime of its own for as long as this object lives.
class ServedHolder {
  public:
    explicit ServedHolder(InstanceLock& lock) {
        serve_activation_requests(lock, runtime_.get_executor(),
                                  [this](const ActivationRequest&) { ++presented; });
        thread_ = std::thread([this] { runtime_.run(); });
    }
    ~ServedHolder() {
        runtime_.stop();
        thread_.join();
    }
    std::atomic<int> presented{0};

  private:
    asio::io_context runtime_;
    std::thread thread_;
};

TEST(StartupGuard, AcquiredThenAlreadyRunningThenFreeAgain) {
    const std::string path = unique_lock_path("cycle");
    {
        GuardResult first = create_instance_lock(path);
        ASSERT_EQ(first.outcome, GuardOutcome::acquired) << first.error;
        EXPECT_TRUE(first.lock.held());
        ServedHolder serving(first.lock);

        GuardResult second = create_instance_lock(path);
        EXPECT_EQ(second.outcome, GuardOutcome::already_running) << second.error;
        EXPECT_TRUE(second.running.held()) << "connected to the holder";
        EXPECT_FALSE(second.lock.held());

        GuardResult other = create_instance_lock(path + "2");
        EXPECT_EQ(other.outcome, GuardOutcome::acquired) << "another path is another guard";
    }
    // Closing the holder frees the name at once: nothing stale remains.
    GuardResult again = create_instance_lock(path);
    EXPECT_EQ(again.outcome, GuardOutcome::acquired) << again.error;
}

TEST(StartupGuard, NulInThePathFails) {
    GuardResult r = create_instance_lock(std::string("/tmp/a\0b/instance.lock", 22));
    EXPECT_EQ(r.outcome, GuardOutcome::failed);
    EXPECT_EQ(r.error, "wide string null error");
}

// The runtime-directory scheme: a lock file per session, the socket beside it.
GuardScope session_scope(const fs::path& dir, const std::string& session) {
    return GuardScope{dir, session};
}

fs::path private_dir(const std::string& tag) {
    const fs::path dir = fresh_dir(tag);
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
    return dir;
}

TEST(StartupGuard, SessionLockPerSessionAndFreeAfterTheHolderEnds) {
    const fs::path run = private_dir("session-cycle");
    const std::string path = "/unused/instance.lock";
    {
        GuardResult first = create_instance_lock(path, session_scope(run, "display-%3A1"));
        ASSERT_EQ(first.outcome, GuardOutcome::acquired) << first.error;
        ServedHolder serving(first.lock);
        EXPECT_TRUE(fs::exists(run / "com.corvane.tracker-display-%3A1.lock"));
        EXPECT_TRUE(fs::is_socket(run / "com.corvane.tracker-display-%3A1.sock"));

        GuardResult second = create_instance_lock(path, session_scope(run, "display-%3A1"));
        EXPECT_EQ(second.outcome, GuardOutcome::already_running) << second.error;
        EXPECT_TRUE(second.running.held()) << "connected to the holder";

        GuardResult other = create_instance_lock(path, session_scope(run, "display-%3A2"));
        EXPECT_EQ(other.outcome, GuardOutcome::acquired)
            << "another session of the same user has its own guard: " << other.error;
    }
    // The holder is gone; its lock file and socket file stay behind, and
    // neither stands in the way.
    ASSERT_TRUE(fs::exists(run / "com.corvane.tracker-display-%3A1.sock"));
    GuardResult again = create_instance_lock(path, session_scope(run, "display-%3A1"));
    EXPECT_EQ(again.outcome, GuardOutcome::acquired) << again.error;
    ServedHolder serving(again.lock);
    GuardResult next = create_instance_lock(path, session_scope(run, "display-%3A1"));
    EXPECT_EQ(next.outcome, GuardOutcome::already_running) << "the new holder is reachable";
}

TEST(StartupGuard, HolderThatCannotBeReachedCountsAsUnchecked) {
    // The lock is held, but nothing listens on the socket (a hung instance,
    // or one whose socket was removed): after the timeout, start unguarded.
    const fs::path run = private_dir("session-mute");
    const int held = ::open((run / "com.corvane.tracker-s.lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    GuardResult r = create_instance_lock("/unused/instance.lock", session_scope(run, "s"), 300ms);
    EXPECT_EQ(r.outcome, GuardOutcome::failed);
    EXPECT_EQ(r.error, "the running instance did not answer within 300 ms");
    EXPECT_EQ(create_instance_lock("/unused/instance.lock", session_scope(run, "s"), 1s).error,
              "the running instance did not answer within 1 s");
    ::close(held);
    GuardResult after = create_instance_lock("/unused/instance.lock", session_scope(run, "s"));
    EXPECT_EQ(after.outcome, GuardOutcome::acquired) << after.error;
}

TEST(StartupGuard, HolderThatTakesConnectionsButNeverAnswersCountsAsUnchecked) {
    // The guard is held and its socket listens, but nobody answers (the
    // instance is stopped or hung): the kernel still queues connections, so
    // only an answer tells a live instance.
    const fs::path run = private_dir("session-hung");
    const struct {
        const char* name;
        GuardScope scope;
    } schemes[] = {
        {"runtime directory", session_scope(run, "s")},
        {"abstract socket", GuardScope{}},
    };
    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        const std::string path = unique_lock_path("hung");
        GuardResult holder = create_instance_lock(path, scheme.scope);
        ASSERT_EQ(holder.outcome, GuardOutcome::acquired) << holder.error;
        GuardResult r = create_instance_lock(path, scheme.scope, 300ms);
        EXPECT_EQ(r.outcome, GuardOutcome::failed);
        EXPECT_EQ(r.error, "the running instance did not answer within 300 ms");
        ServedHolder serving(holder.lock);
        EXPECT_EQ(create_instance_lock(path, scheme.scope).outcome, GuardOutcome::already_running)
            << "the same holder, once it answers";
    }
}

TEST(StartupGuard, ActivationRequestLines) {
    EXPECT_EQ(encode_activation_request({"Kestrova Tracker", ""}), "activate Kestrova Tracker");
    const auto parsed = parse_activation_request("activate Kestrova Tracker");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->name, "Kestrova Tracker");
    EXPECT_EQ(parsed->activation_token, "");
    for (const char* junk : {"", "activate", "Activate Kestrova", "present Kestrova"}) {
        EXPECT_FALSE(parse_activation_request(junk).has_value()) << junk;
    }
}

// A Wayland launcher's activation token rides along after a tab; only a
// token of the form compositors issue is sent or taken.
TEST(StartupGuard, ActivationTokenTravelsWithTheRequest) {
    struct Case {
        const char* name;
        std::string token;    // given to the second launch
        std::string line;     // what it sends
        std::string arrives;  // what the holder takes
    };
    const std::string longest(255, 't');
    const Case cases[] = {
        {"none", "", "activate Kestrova Tracker", ""},
        {"wlroots-style token", "sway-1-7f3a", "activate Kestrova Tracker\tsway-1-7f3a", "sway-1-7f3a"},
        {"255 characters", longest, "activate Kestrova Tracker\t" + longest, longest},
        {"too long", longest + "t", "activate Kestrova Tracker", ""},
        {"with a space", "a b", "activate Kestrova Tracker", ""},
        {"with a line break", "a\nactivate Corvane", "activate Kestrova Tracker", ""},
        {"not ASCII", "t\xC3\xA9", "activate Kestrova Tracker", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string line = encode_activation_request({"Kestrova Tracker", c.token});
        EXPECT_EQ(line, c.line);
        const auto parsed = parse_activation_request(line);
        ASSERT_TRUE(parsed.has_value());
        EXPECT_EQ(parsed->name, "Kestrova Tracker");
        EXPECT_EQ(parsed->activation_token, c.arrives);
    }
    // A holder drops a token that is not well-formed, and keeps the request.
    const auto odd = parse_activation_request("activate Kestrova\tbad token");
    ASSERT_TRUE(odd.has_value());
    EXPECT_EQ(odd->name, "Kestrova");
    EXPECT_EQ(odd->activation_token, "");
}

TEST(StartupGuard, NameHeldBySocketThatIsNoGuardFails) {
    // Bound but never listening: not an instance, so not "already running".
    const std::string path = unique_lock_path("squat");
    const std::string name = instance_socket_name(path, ::geteuid());
    const int squatter = bind_guard_squatter(name);
    ASSERT_GE(squatter, 0);
    GuardResult r = create_instance_lock(path);
    EXPECT_EQ(r.outcome, GuardOutcome::failed);
    EXPECT_EQ(r.error,
              "instance lock name is held by a socket that does not accept connections "
              "(error code 111)");
    EXPECT_FALSE(r.lock.held());
    ::close(squatter);
}

TEST(StartupGuard, ActivationAsksByEachNameAndPresentsForOwnNames) {
    const fs::path run = private_dir("session-activate");
    const struct {
        const char* name;
        GuardScope scope;
    } schemes[] = {
        {"runtime directory", session_scope(run, "display-%3A7")},
        {"abstract socket", GuardScope{}},
    };
    for (const auto& scheme : schemes) {
        SCOPED_TRACE(scheme.name);
        const std::string path = unique_lock_path("activate");
        GuardResult holder = create_instance_lock(path, scheme.scope);
        ASSERT_EQ(holder.outcome, GuardOutcome::acquired);

        asio::io_context runtime;
        std::atomic<int> presented{0};
        std::vector<std::string> names;
        std::vector<std::string> tokens;
        serve_activation_requests(holder.lock, runtime.get_executor(),
                                  [&](const ActivationRequest& request) {
                                      names.push_back(request.name);
                                      tokens.push_back(request.activation_token);
                                      ++presented;
                                  });
        std::thread serving([&] { runtime.run(); });

        GuardResult second = create_instance_lock(path, scheme.scope);
        ASSERT_EQ(second.outcome, GuardOutcome::already_running);
        // returns after all four answers
        activate_running_instance(second.running, "launcher-token-1");
        // "Kestrova" and "Kestrova Tracker" are this program's names; "Corvane"
        // and "Corvane Tracker" are asked for too but not answered to.
        EXPECT_EQ(presented.load(), 2);

        // A peer that sends nonsense or a never-ending line gets nowhere.
        GuardResult third = create_instance_lock(path, scheme.scope);
        ASSERT_EQ(third.outcome, GuardOutcome::already_running);
        const std::string junk(1000, 'a');
        ::send(third.running.fd(), junk.data(), junk.size(), MSG_NOSIGNAL);
        char c;
        EXPECT_LE(::recv(third.running.fd(), &c, 1, 0), 0) << "connection dropped";
        EXPECT_EQ(presented.load(), 2);

        runtime.stop();
        serving.join();
        EXPECT_EQ(names, (std::vector<std::string>{"Kestrova", "Kestrova Tracker"}));
        EXPECT_EQ(tokens, (std::vector<std::string>{"launcher-token-1", "launcher-token-1"}));
    }
}

// A child process that runs `body` as another user (nobody) and reports
// what it returned through a pipe. Forked before any thread is started, so
// the child never inherits a lock held by another thread.
class OtherUserChild {
  public:
    explicit OtherUserChild(const std::function<std::string()>& body) {
        int pipefd[2];
        if (::pipe(pipefd) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(pipefd[0]);
            const std::string out = ::setuid(65534) == 0 ? body() : "setuid failed";
            (void)!::write(pipefd[1], out.data(), out.size());
            ::_exit(0);
        }
        ::close(pipefd[1]);
        fd_ = pipefd[0];
    }
    std::string result() {
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) out.append(buf, n);
        ::close(fd_);
        ::waitpid(pid_, nullptr, 0);
        return out;
    }

  private:
    pid_t pid_ = -1;
    int fd_ = -1;
};

TEST(StartupGuard, OtherUsersNeitherHoldOurGuardNorGetAnswered) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = unique_lock_path("users");
    const std::string our_name = instance_socket_name(path, ::geteuid());

    // Another user listens on the name derived for us: that is no instance
    // of ours, so the guard fails instead of "already running".
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(ready[0]);
        if (::setuid(65534) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, our_name.data(), our_name.size());
        const auto len =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + our_name.size());
        if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd, 4) != 0)
            ::_exit(1);
        (void)!::write(ready[1], "r", 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char r = 0;
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    GuardResult result = create_instance_lock(path);
    EXPECT_EQ(result.outcome, GuardOutcome::failed);
    EXPECT_EQ(result.error, "instance lock name is held by another user");
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);

    // Our guard does not answer another user's activation request.
    GuardResult holder = create_instance_lock(path);
    ASSERT_EQ(holder.outcome, GuardOutcome::acquired) << holder.error;
    OtherUserChild child([&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, our_name.data(), our_name.size());
        const auto len =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + our_name.size());
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
            return std::string("no connect");
        const std::string request = "activate Kestrova\n";
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
        char c;
        return ::recv(fd, &c, 1, 0) <= 0 ? std::string("closed unanswered")
                                         : std::string("answered");
    });
    asio::io_context runtime;
    std::atomic<int> presented{0};
    serve_activation_requests(holder.lock, runtime.get_executor(),
                              [&](const ActivationRequest&) { ++presented; });
    std::thread serving([&] { runtime.run(); });
    EXPECT_EQ(child.result(), "closed unanswered");
    EXPECT_EQ(presented.load(), 0);
    runtime.stop();
    serving.join();
}

TEST(StartupGuard, OtherUserWithAFullBacklogCannotHoldUpTheStart) {
    // Another user binds the name derived for us and fills its backlog:
    // listen(0) and one connection of its own that it never accepts. A
    // blocking connect would wait for ever; the guard gives up at its
    // timeout and the tracker starts unguarded.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    const std::string path = unique_lock_path("backlog");
    const std::string our_name = instance_socket_name(path, ::geteuid(), "display-%3A5");
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        ::close(ready[0]);
        if (::setuid(65534) != 0) ::_exit(1);
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path + 1, our_name.data(), our_name.size());
        const auto len =
            static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + our_name.size());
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
    ASSERT_EQ(::read(ready[0], &r, 1), 1);
    ::close(ready[0]);
    GuardResult result =
        create_instance_lock(path, GuardScope{std::nullopt, "display-%3A5"}, 500ms);
    ::kill(squatter, SIGKILL);
    ::waitpid(squatter, nullptr, 0);
    EXPECT_EQ(result.outcome, GuardOutcome::failed);
    EXPECT_EQ(result.error, "the running instance did not answer within 500 ms");
}

// ---- large-stack thread --------------------------------------------------------------
TEST(StartupStack, WorkRunsOnAnEightMebibyteStack) {
    std::size_t stack = 0;
    std::string failure;
    auto outcome = run_on_large_stack(
        [&] {
            pthread_attr_t attr;
            ASSERT_EQ(pthread_getattr_np(pthread_self(), &attr), 0);
            pthread_attr_getstacksize(&attr, &stack);
            pthread_attr_destroy(&attr);
        },
        failure);
    EXPECT_EQ(outcome, LargeStackOutcome::finished);
    EXPECT_GE(stack, 8u * 1024u * 1024u);
}

TEST(StartupStack, AFailureOfTheWorkIsReported) {
    std::string failure;
    auto outcome = run_on_large_stack([] { throw std::runtime_error("no icon"); }, failure);
    EXPECT_EQ(outcome, LargeStackOutcome::failed);
    EXPECT_EQ(failure, "no icon");
}

}  // namespace
}  // namespace kestrova::app
