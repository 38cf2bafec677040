// Start-up pieces in-process: instance directory and working directory, the
// lock path text, the guard's three outcomes over real abstract sockets, the
// activation exchange, and the large-stack thread.
#include "main/startup.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "startup_squatter.h"

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;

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

TEST(StartupDirs, WithoutAppdataTheTemporaryDirectoryIsTheBase) {
    const fs::path root = fresh_dir("tmp");
    EnvOverride env;
    env.set("APPDATA", std::nullopt);
    env.set("TMPDIR", root.string());
    EXPECT_EQ(instance_dir(), root / "com.corvane.tracker");
    EXPECT_TRUE(fs::is_directory(root / "com.corvane.tracker"));
}

TEST(StartupDirs, UncreatableDirectoryIsReturnedAnyway) {
    const fs::path root = fresh_dir("file");
    std::ofstream(root / "plain-file") << "x";
    EnvOverride env;
    env.set("APPDATA", (root / "plain-file").string());
    EXPECT_EQ(instance_dir(), root / "plain-file" / "com.corvane.tracker");
}

struct CwdCase {
    const char* name;
    bool appdata_is_a_file;  // makes the instance directory impossible
    bool home_set;
    const char* expected;  // "instance", "home" or "unchanged"
};

const CwdCase kCwdCases[] = {
    {"instance directory", false, true, "instance"},
    {"instance directory impossible: HOME", true, true, "home"},
    {"instance directory impossible, no HOME: unchanged", true, false, "unchanged"},
};

TEST(StartupDirs, WorkingDirectoryChoice) {
    const fs::path start = fs::current_path();
    for (const auto& c : kCwdCases) {
        SCOPED_TRACE(c.name);
        const fs::path root = fresh_dir("cwd");
        fs::create_directories(root / "home");
        fs::create_directories(root / "unchanged");
        std::ofstream(root / "file") << "x";
        fs::current_path(root / "unchanged");
        EnvOverride env;
        env.set("APPDATA", (root / (c.appdata_is_a_file ? "file" : "appdata")).string());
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
}

// ---- guard ------------------------------------------------------------------------
std::string unique_lock_path(const std::string& tag) {
    return "/nonexistent/kestrova-test-" + tag + "-" + std::to_string(::getpid()) +
           "/instance.lock";
}

TEST(StartupGuard, AcquiredThenAlreadyRunningThenFreeAgain) {
    const std::string path = unique_lock_path("cycle");
    {
        GuardResult first = create_instance_lock(path);
        ASSERT_EQ(first.outcome, GuardOutcome::acquired) << first.error;
        EXPECT_TRUE(first.lock.held());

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
    const std::string path = unique_lock_path("activate");
    GuardResult holder = create_instance_lock(path);
    ASSERT_EQ(holder.outcome, GuardOutcome::acquired);

    asio::io_context runtime;
    std::atomic<int> presented{0};
    serve_activation_requests(holder.lock, runtime.get_executor(), [&] { ++presented; });
    std::thread serving([&] { runtime.run(); });

    GuardResult second = create_instance_lock(path);
    ASSERT_EQ(second.outcome, GuardOutcome::already_running);
    activate_running_instance(second.running);  // returns after all four answers
    // "Kestrova" and "Kestrova Tracker" are this program's names; "Corvane"
    // and "Corvane Tracker" are asked for too but not answered to.
    EXPECT_EQ(presented.load(), 2);

    // A peer that sends nonsense or a never-ending line gets nowhere.
    GuardResult third = create_instance_lock(path);
    ASSERT_EQ(third.outcome, GuardOutcome::already_running);
    const std::string junk(1000, 'a');
    ::send(third.running.fd(), junk.data(), junk.size(), MSG_NOSIGNAL);
    char c;
    EXPECT_LE(::recv(third.running.fd(), &c, 1, 0), 0) << "connection dropped";
    EXPECT_EQ(presented.load(), 2);

    runtime.stop();
    serving.join();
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
    serve_activation_requests(holder.lock, runtime.get_executor(), [&] { ++presented; });
    std::thread serving([&] { runtime.run(); });
    EXPECT_EQ(child.result(), "closed unanswered");
    EXPECT_EQ(presented.load(), 0);
    runtime.stop();
    serving.join();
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
