// Linux single-instance guard: a listening Unix socket in the abstract
// namespace, named from the lock path and the user's id. The kernel frees
// the name when the process ends, however it ends; no file is created. The
// same socket carries a second launch's request to bring the window forward:
//   request  "activate <name>\n"
//   answer   "ok\n" (this instance carries that name) or "unknown\n"
// Only peers running as the same user are served, and a second launch only
// trusts a holder of the same user.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "main/startup.h"

namespace kestrova::app {
namespace {

constexpr int kAnswerTimeoutSeconds = 2;
constexpr std::size_t kMaxRequestBytes = 256;
constexpr int kConnectAttempts = 5;
constexpr useconds_t kConnectRetryMicroseconds = 20'000;

// FNV-1a, 64 bits: stable across builds and machines, no library needed.
std::uint64_t fnv1a64(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ull;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ull;
    }
    return h;
}

sockaddr_un abstract_address(const std::string& name, socklen_t& length) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    addr.sun_path[0] = '\0';  // abstract namespace: no file
    std::memcpy(addr.sun_path + 1, name.data(), name.size());
    length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return addr;
}

std::string error_code_text(int err) {
    return "instance socket failed with error code " + std::to_string(err);
}

bool peer_is_same_user(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == geteuid();
}

bool is_own_name(std::string_view name) {
    for (std::string_view own : kOwnNames) {
        if (own == name) return true;
    }
    return false;
}

asio::awaitable<void> answer_connection(asio::local::stream_protocol::socket socket,
                                        std::shared_ptr<std::function<void()>> present) {
    asio::streambuf buffer(kMaxRequestBytes);
    for (;;) {
        asio::error_code ec;
        const std::size_t n = co_await asio::async_read_until(
            socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;  // peer done, or a line longer than allowed
        std::string line(asio::buffers_begin(buffer.data()),
                         asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n - 1));
        buffer.consume(n);
        constexpr std::string_view kVerb = "activate ";
        bool ok = false;
        if (line.starts_with(kVerb) && is_own_name(std::string_view(line).substr(kVerb.size()))) {
            ok = true;
            (*present)();
        }
        const std::string_view reply = ok ? "ok\n" : "unknown\n";
        co_await asio::async_write(socket, asio::buffer(reply.data(), reply.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<asio::local::stream_protocol::acceptor> acceptor,
                                  std::shared_ptr<std::function<void()>> present) {
    for (;;) {
        asio::error_code ec;
        auto socket =
            co_await acceptor->async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                co_return;
            continue;
        }
        if (!peer_is_same_user(socket.native_handle())) continue;  // closed unanswered
        asio::co_spawn(acceptor->get_executor(), answer_connection(std::move(socket), present),
                       asio::detached);
    }
}

}  // namespace

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

int InstanceLock::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

std::string instance_socket_name(std::string_view lock_path, uid_t uid) {
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx",
                  static_cast<unsigned long long>(fnv1a64(lock_path)));
    // 20 + up to 10 + 1 + 16 characters: far below the 107 available.
    return std::string(kInstanceDirName) + ".lock." + std::to_string(uid) + "." + hash;
}

GuardResult create_instance_lock(std::string_view lock_path) {
    GuardResult result;
    if (lock_path.find('\0') != std::string_view::npos) {
        result.error = "wide string null error";
        return result;
    }
    const std::string name = instance_socket_name(lock_path, geteuid());
    socklen_t length = 0;
    const sockaddr_un addr = abstract_address(name, length);

    InstanceLock listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.held()) {
        result.error = error_code_text(errno);
        return result;
    }
    if (::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
        if (::listen(listener.fd(), 16) != 0) {
            result.error = error_code_text(errno);
            return result;
        }
        result.outcome = GuardOutcome::acquired;
        result.lock = std::move(listener);
        return result;
    }
    if (errno != EADDRINUSE) {
        result.error = error_code_text(errno);
        return result;
    }

    // The name is taken: find out by whom.
    InstanceLock connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!connection.held()) {
        result.error = error_code_text(errno);
        return result;
    }
    // A holder that is an instance listens from the moment it binds; allow
    // for the instant between the two before concluding it is not one.
    int err = 0;
    for (int attempt = 0; attempt < kConnectAttempts; ++attempt) {
        if (::connect(connection.fd(), reinterpret_cast<const sockaddr*>(&addr), length) == 0) {
            err = 0;
            break;
        }
        err = errno;
        if (err != ECONNREFUSED) break;
        ::usleep(kConnectRetryMicroseconds);
    }
    if (err == ECONNREFUSED) {
        // Like a named mutex whose name belongs to another kind of object:
        // the name is taken by a socket that is no instance guard.
        result.error =
            "instance lock name is held by a socket that does not accept connections "
            "(error code " +
            std::to_string(err) + ")";
        return result;
    }
    if (err == EAGAIN) {
        // The holder's backlog is full: it is a running instance, just busy.
        result.outcome = GuardOutcome::already_running;
        return result;
    }
    if (err != 0) {
        result.error = error_code_text(err);
        return result;
    }
    if (!peer_is_same_user(connection.fd())) {
        result.error = "instance lock name is held by another user";
        return result;
    }
    result.outcome = GuardOutcome::already_running;
    result.running = std::move(connection);
    return result;
}

void activate_running_instance(RunningInstance& running) {
    if (!running.held()) return;
    const timeval timeout{kAnswerTimeoutSeconds, 0};
    ::setsockopt(running.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(running.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    for (std::string_view name : kActivationNames) {
        const std::string request = "activate " + std::string(name) + "\n";
        if (::send(running.fd(), request.data(), request.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(request.size())) {
            continue;  // the next name is tried all the same
        }
        // Wait for the whole answer line before asking again.
        char c = 0;
        while (::recv(running.fd(), &c, 1, 0) == 1 && c != '\n') {
        }
    }
}

void serve_activation_requests(InstanceLock& lock, const asio::any_io_executor& runtime,
                               std::function<void()> present) {
    if (!lock.held()) return;
    const int fd = ::fcntl(lock.fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    auto acceptor = std::make_shared<asio::local::stream_protocol::acceptor>(runtime);
    asio::error_code ec;
    acceptor->assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    asio::co_spawn(
        runtime, accept_loop(acceptor, std::make_shared<std::function<void()>>(std::move(present))),
        asio::detached);
}

}  // namespace kestrova::app
