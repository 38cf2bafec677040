// Linux single-instance guard, one per user and login session.
//
// Normal case: the user's private runtime directory ($XDG_RUNTIME_DIR, 0700,
// the user's own). flock on "<app id>-<session>.lock" there is the mutex
// (com.corvane.tracker-... for the installed program); the holder listens on
// "<app id>-<session>.sock" beside it.
// No other user can create, replace or connect to either.
//
// Fallback without a runtime directory: a listening Unix socket in the
// abstract namespace, named from the lock path, the user's id and the
// session. Any local user could bind that name first, so a holder counts as
// a running instance only when it runs as this user, and connecting to it
// is bounded by a timeout.
//
// The kernel frees the lock, the abstract name and the connections when the
// process ends, however it ends. The socket carries a second launch's
// request to bring the window forward:
//   request  "activate <name>\n"
//   answer   "ok\n" (this instance carries that name) or "unknown\n"
// Every other line is answered "unknown\n"; a second launch sends "ping\n"
// first to see that the holder is alive. Only peers running as the same user
// are served.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read_until.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <asio/streambuf.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>

#include "main/startup.h"

namespace kestrova::app {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAnswerTimeoutSeconds = 2;
constexpr std::size_t kMaxRequestBytes = 256;
constexpr auto kRetryPause = std::chrono::milliseconds(20);
// A bound but not listening name is given this long to start listening
// (the instant between bind and listen of a starting instance).
constexpr auto kListenGrace = std::chrono::milliseconds(100);

std::string error_code_text(int err) {
    return "instance lock failed with error code " + std::to_string(err);
}

std::string no_answer_text(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count();
    const std::string amount =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    return "the running instance did not answer within " + amount;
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

struct SocketAddress {
    sockaddr_un addr{};
    socklen_t length = 0;
};

SocketAddress abstract_address(const std::string& name) {
    SocketAddress a;
    a.addr.sun_family = AF_UNIX;
    a.addr.sun_path[0] = '\0';  // abstract namespace: no file
    std::memcpy(a.addr.sun_path + 1, name.data(), name.size());
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    return a;
}

// The caller has checked that the path fits (private_runtime_dir does).
SocketAddress file_address(const std::string& path) {
    SocketAddress a;
    a.addr.sun_family = AF_UNIX;
    std::memcpy(a.addr.sun_path, path.data(), std::min(path.size(), sizeof a.addr.sun_path - 1));
    a.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
    return a;
}

UniqueFd new_socket(bool nonblocking) {
    return UniqueFd(
        ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0), 0));
}

// One connection attempt that never blocks: 0 when connected, else errno.
// A Unix stream connect either completes at once or fails at once (EAGAIN
// when the listener's backlog is full), so nothing is left in progress.
int try_connect(const SocketAddress& address, UniqueFd& out) {
    UniqueFd fd = new_socket(true);
    if (!fd.held()) return errno;
    if (::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0)
        return errno;
    // Later exchanges use blocking calls with their own timeouts.
    ::fcntl(fd.fd(), F_SETFL, ::fcntl(fd.fd(), F_GETFL) & ~O_NONBLOCK);
    out = std::move(fd);
    return 0;
}

UniqueFd listen_on(const SocketAddress& address, int& err) {
    UniqueFd fd = new_socket(false);
    if (!fd.held()) {
        err = errno;
        return {};
    }
    if (::bind(fd.fd(), reinterpret_cast<const sockaddr*>(&address.addr), address.length) != 0 ||
        ::listen(fd.fd(), 16) != 0) {
        err = errno;
        return {};
    }
    err = 0;
    return fd;
}

GuardResult failed(std::string error) {
    GuardResult r;
    r.outcome = GuardOutcome::failed;
    r.error = std::move(error);
    return r;
}

GuardResult running(UniqueFd connection) {
    GuardResult r;
    r.outcome = GuardOutcome::already_running;
    r.running = std::move(connection);
    return r;
}

// A connection only shows that the socket listens (the kernel queues it even
// for a stopped or hung process); an instance shows that it lives by
// answering a line. The holder answers every line, "unknown" to this one.
bool holder_answers(const UniqueFd& connection, Clock::time_point deadline) {
    constexpr std::string_view kPing = "ping\n";
    if (::send(connection.fd(), kPing.data(), kPing.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
        static_cast<ssize_t>(kPing.size())) {
        return false;
    }
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd p{connection.fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char c = 0;
        const ssize_t n = ::recv(connection.fd(), &c, 1, MSG_DONTWAIT);
        if (n <= 0) return false;  // closed unanswered
        if (c == '\n') return true;
    }
}

// Runtime-directory scheme: flock is the mutex, the socket beside it the
// way to the holder.
GuardResult session_lock(const std::filesystem::path& runtime_dir, std::string_view session,
                         std::chrono::milliseconds timeout) {
    const std::string lock_path = session_lock_file(runtime_dir, session).string();
    const std::string socket_path = session_socket_file(runtime_dir, session).string();
    UniqueFd lock_file(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_file.held()) return failed(error_code_text(errno));

    const SocketAddress address = file_address(socket_path);
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (::flock(lock_file.fd(), LOCK_EX | LOCK_NB) == 0) {
            // Ours now: a socket file left there belongs to an instance that
            // has ended, so it is replaced.
            ::unlink(socket_path.c_str());
            int err = 0;
            UniqueFd listener = listen_on(address, err);
            // Without the socket the guard still holds; a second launch just
            // cannot reach this instance and starts unguarded after its timeout.
            GuardResult r;
            r.outcome = GuardOutcome::acquired;
            r.lock = InstanceLock(std::move(lock_file), std::move(listener));
            return r;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) return failed(error_code_text(errno));
        // Held: reach the holder. Until it listens (it may be starting) the
        // socket is missing or refuses; retry until the deadline.
        UniqueFd connection;
        if (try_connect(address, connection) == 0) {
            if (!peer_is_same_user(connection.fd()))
                return failed("instance lock name is held by another user");
            if (!holder_answers(connection, deadline)) return failed(no_answer_text(timeout));
            return running(std::move(connection));
        }
        if (Clock::now() >= deadline) return failed(no_answer_text(timeout));
        std::this_thread::sleep_for(kRetryPause);
    }
}

// Fallback scheme: the abstract name itself is the mutex.
GuardResult abstract_lock(std::string_view lock_path, std::string_view session,
                          std::chrono::milliseconds timeout) {
    const SocketAddress address =
        abstract_address(instance_socket_name(lock_path, geteuid(), session));
    const auto deadline = Clock::now() + timeout;
    const auto listen_deadline = Clock::now() + kListenGrace;
    for (;;) {
        int err = 0;
        UniqueFd listener = listen_on(address, err);
        if (listener.held()) {
            GuardResult r;
            r.outcome = GuardOutcome::acquired;
            r.lock = InstanceLock(UniqueFd(), std::move(listener));
            return r;
        }
        if (err != EADDRINUSE) return failed(error_code_text(err));

        // The name is taken: find out by whom.
        UniqueFd connection;
        err = try_connect(address, connection);
        if (err == 0) {
            if (!peer_is_same_user(connection.fd()))
                return failed("instance lock name is held by another user");
            if (!holder_answers(connection, deadline)) return failed(no_answer_text(timeout));
            return running(std::move(connection));
        }
        if (err == ECONNREFUSED && Clock::now() >= listen_deadline) {
            // Like a named mutex whose name belongs to another kind of
            // object: the name is taken by a socket that is no instance guard.
            return failed(
                "instance lock name is held by a socket that does not accept connections "
                "(error code " +
                std::to_string(err) + ")");
        }
        // EAGAIN: the holder's backlog is full. Whoever it is, it does not
        // take connections now; it is given until the deadline.
        if (err != ECONNREFUSED && err != EAGAIN && err != ENOENT)
            return failed(error_code_text(err));
        if (Clock::now() >= deadline) return failed(no_answer_text(timeout));
        std::this_thread::sleep_for(kRetryPause);
    }
}

// The activation service: the listening socket and the connections being
// answered, all on one strand, so that accepting, answering and dropping
// never run at the same time.
//
// Any local process of this user can connect, and each connection costs a
// descriptor, so the service is bounded: a connection has kLineDeadline to
// send each line and may send kMaxLines; at most kMaxConnections are open,
// the oldest dropped for a new one; running out of descriptors pauses
// accepting (and drops the oldest) instead of retrying at once. A second
// launch sends its lines at once, so however many idle connections a
// process opens, the newest one, the second launch's, is answered.
constexpr auto kLineDeadline = std::chrono::seconds(2);
constexpr std::size_t kMaxLines = 8;
constexpr std::size_t kMaxConnections = 16;
constexpr auto kFirstAcceptPause = std::chrono::milliseconds(50);
constexpr auto kLongestAcceptPause = std::chrono::seconds(1);

using Strand = asio::strand<asio::any_io_executor>;

struct ActivationConnection {
    ActivationConnection(asio::local::stream_protocol::socket s, const Strand& strand)
        : socket(std::move(s)), deadline(strand) {}
    void drop() {
        asio::error_code ignored;
        socket.close(ignored);
        deadline.cancel();
    }
    asio::local::stream_protocol::socket socket;
    asio::steady_timer deadline;
};

struct ActivationService {
    ActivationService(const asio::any_io_executor& runtime,
                      std::function<void(const ActivationRequest&)> present_fn)
        : strand(asio::make_strand(runtime)), acceptor(strand), present(std::move(present_fn)) {}

    // Keeps the new connection, dropping the oldest beyond the cap.
    void admit(const std::shared_ptr<ActivationConnection>& connection) {
        std::erase_if(open,
                      [](const std::weak_ptr<ActivationConnection>& w) { return w.expired(); });
        while (open.size() >= kMaxConnections) drop_oldest();
        open.push_back(connection);
    }
    bool drop_oldest() {
        while (!open.empty()) {
            std::shared_ptr<ActivationConnection> oldest = open.front().lock();
            open.pop_front();
            if (oldest) {
                oldest->drop();
                return true;
            }
        }
        return false;
    }

    Strand strand;
    asio::local::stream_protocol::acceptor acceptor;
    std::function<void(const ActivationRequest&)> present;
    std::deque<std::weak_ptr<ActivationConnection>> open;
};

asio::awaitable<void> answer_connection(std::shared_ptr<ActivationService> service,
                                        std::shared_ptr<ActivationConnection> connection) {
    asio::streambuf buffer(kMaxRequestBytes);
    for (std::size_t lines = 0; lines < kMaxLines; ++lines) {
        // The deadline closes the socket, which ends the read below.
        connection->deadline.expires_after(kLineDeadline);
        connection->deadline.async_wait(
            [weak = std::weak_ptr<ActivationConnection>(connection)](const asio::error_code& ec) {
                if (ec) return;  // cancelled: the line came in time
                if (auto c = weak.lock()) c->drop();
            });
        asio::error_code ec;
        const std::size_t n = co_await asio::async_read_until(
            connection->socket, buffer, '\n', asio::redirect_error(asio::use_awaitable, ec));
        connection->deadline.cancel();
        if (ec) co_return;  // peer done, too slow, dropped, or a line longer than allowed
        std::string line(asio::buffers_begin(buffer.data()),
                         asio::buffers_begin(buffer.data()) + static_cast<std::ptrdiff_t>(n - 1));
        buffer.consume(n);
        const std::optional<ActivationRequest> request = parse_activation_request(line);
        const bool ok = request && is_own_name(request->name);
        if (ok) service->present(*request);
        const std::string_view reply = ok ? "ok\n" : "unknown\n";
        co_await asio::async_write(connection->socket, asio::buffer(reply.data(), reply.size()),
                                   asio::redirect_error(asio::use_awaitable, ec));
        if (ec) co_return;
    }
}

asio::awaitable<void> accept_loop(std::shared_ptr<ActivationService> service) {
    auto pause = kFirstAcceptPause;
    asio::steady_timer backoff(service->strand);
    for (;;) {
        asio::error_code ec;
        auto socket =
            co_await service->acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor)
                co_return;
            // Out of descriptors (EMFILE, ENFILE) or another failure: the
            // pending connection stays queued, so accepting again at once
            // would fail again at once. Free a descriptor and wait a little,
            // longer each time in a row.
            if (ec == asio::error::no_descriptors || ec.value() == ENFILE) service->drop_oldest();
            backoff.expires_after(pause);
            co_await backoff.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestAcceptPause);
            continue;
        }
        pause = kFirstAcceptPause;
        if (!peer_is_same_user(socket.native_handle())) continue;  // closed unanswered
        auto connection =
            std::make_shared<ActivationConnection>(std::move(socket), service->strand);
        service->admit(connection);
        asio::co_spawn(service->strand, answer_connection(service, std::move(connection)),
                       asio::detached);
    }
}

}  // namespace

GuardResult create_instance_lock(std::string_view lock_path, const GuardScope& scope,
                                 std::chrono::milliseconds check_timeout) {
    if (lock_path.find('\0') != std::string_view::npos) return failed("wide string null error");
    if (scope.runtime_dir) return session_lock(*scope.runtime_dir, scope.session, check_timeout);
    return abstract_lock(lock_path, scope.session, check_timeout);
}

void activate_running_instance(RunningInstance& running, std::string_view activation_token) {
    if (!running.held()) return;
    const timeval timeout{kAnswerTimeoutSeconds, 0};
    ::setsockopt(running.fd(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(running.fd(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    for (std::string_view name : kActivationNames) {
        const std::string request =
            encode_activation_request({std::string(name), std::string(activation_token)}) + "\n";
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
                               std::function<void(const ActivationRequest&)> present) {
    if (lock.listener_fd() < 0) return;
    const int fd = ::fcntl(lock.listener_fd(), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) return;
    auto service = std::make_shared<ActivationService>(runtime, std::move(present));
    asio::error_code ec;
    service->acceptor.assign(asio::local::stream_protocol(), fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    asio::co_spawn(service->strand, accept_loop(service), asio::detached);
}

}  // namespace kestrova::app
