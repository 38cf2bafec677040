// The sleep watch on Linux: logind's Manager interface over GDBus, on a
// private connection to the system bus, driven by a main context and a
// thread of the watch's own, so that nothing here runs on (or waits for)
// the window's main loop.
//
// A private connection rather than GLib's shared system-bus singleton: the
// singleton ends the process when the bus goes away, and its owner is
// whoever touched it first.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sleep/sleep.h"
#include "sleep/watch_core.h"

namespace kestrova::sleep {
namespace {

constexpr const char* kLogindName = "org.freedesktop.login1";
constexpr const char* kLogindPath = "/org/freedesktop/login1";
constexpr const char* kManagerInterface = "org.freedesktop.login1.Manager";
// A D-Bus call to logind that takes longer than this is taken as refused.
constexpr int kCallTimeoutMs = 5000;
// After the connection to the system bus closed, or could not be made, the
// watch tries again after this pause, doubled after each failed try up to
// the longest: a restarted bus is found within seconds, a missing one costs
// one attempt a minute.
constexpr guint kFirstReconnectMs = 1000;
constexpr guint kLongestReconnectMs = 60'000;

struct ErrorText {
    GError* error = nullptr;
    ~ErrorText() {
        if (error) g_error_free(error);
    }
    std::string text() const { return error ? error->message : "unknown error"; }
};

}  // namespace

struct SleepWatch::State final : WatchPort {
    State(std::shared_ptr<const std::atomic<bool>> flag, EventSink emit, WatchOptions options)
        : emit_sink(std::move(emit)),
          shutdown_sink(std::move(options.on_shutdown)),
          log_sink(std::move(options.log)),
          clocks(std::move(options.clocks)),
          core(*this, std::move(flag), *clocks) {}

    ~State() override {
        g_main_loop_unref(loop);
        // Tasks posted but never run are freed with the context.
        g_main_context_unref(context);
    }

    EventSink emit_sink;
    ShutdownSink shutdown_sink;
    LogSink log_sink;
    std::shared_ptr<const ClockPair> clocks;

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    std::thread thread;

    // Owned by the watch's thread.
    WatchCore core;
    GDBusConnection* bus = nullptr;
    guint name_watch = 0;
    guint signal_subscription = 0;
    std::string logind_owner;  // unique name of logind's current owner; empty: none
    int inhibitor_fd = -1;
    GSource* deadline = nullptr;
    GSource* gap_timer = nullptr;
    GSource* reconnect_timer = nullptr;
    guint reconnect_pause_ms = kFirstReconnectMs;
    bool off_logged = false;

    mutable std::mutex mutex;
    mutable std::condition_variable ready_changed;
    bool ready = false;
    bool logind_found = false;

    // Runs fn on the watch's thread.
    void post(std::function<void(State&)> fn) {
        auto* task = new std::function<void()>([this, fn = std::move(fn)] { fn(*this); });
        g_main_context_invoke_full(
            context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            task, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void log(const std::string& text) const {
        const std::string line = "[sleep] " + text;
        if (log_sink) {
            log_sink(line);
        } else {
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    }

    void watch_off(const std::string& why) {
        // One line per change to off, not one per check.
        if (!off_logged) log("sleep watch off: " + why);
        off_logged = true;
    }

    void set_ready(bool found) {
        std::lock_guard lock(mutex);
        if (ready) return;
        ready = true;
        logind_found = found;
        ready_changed.notify_all();
    }

    // ---- WatchPort ----

    bool take_inhibitor() override {
        if (bus == nullptr) return false;
        ErrorText failure;
        GUnixFDList* fds = nullptr;
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, kLogindName, kLogindPath, kManagerInterface, "Inhibit",
            g_variant_new("(ssss)", "sleep:shutdown", "Kestrova", "Ending the running work session",
                          "delay"),
            G_VARIANT_TYPE("(h)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &fds, nullptr,
            &failure.error);
        if (reply == nullptr) {
            log("delay inhibitor refused: " + failure.text());
            return false;
        }
        gint32 index = -1;
        g_variant_get(reply, "(h)", &index);
        g_variant_unref(reply);
        const int fd = fds != nullptr ? g_unix_fd_list_get(fds, index, &failure.error) : -1;
        if (fds != nullptr) g_object_unref(fds);
        if (fd < 0) {
            log("delay inhibitor refused: " +
                (failure.error ? failure.text() : std::string("no descriptor in the reply")));
            return false;
        }
        inhibitor_fd = fd;
        return true;
    }

    void release_inhibitor() override {
        if (inhibitor_fd >= 0) ::close(inhibitor_fd);
        inhibitor_fd = -1;
    }

    void emit(const nlohmann::json& payload) override {
        if (emit_sink) emit_sink(payload);
    }

    void shutdown_coming() override {
        log("the system is shutting down: ending the running work session");
        if (shutdown_sink) shutdown_sink();
    }

    void arm_ready_deadline() override {
        cancel_ready_deadline();
        deadline = g_timeout_source_new(static_cast<guint>(kReadyDeadline.count() * 1000));
        g_source_set_callback(
            deadline,
            [](gpointer data) -> gboolean {
                auto& self = *static_cast<State*>(data);
                g_source_unref(self.deadline);
                self.deadline = nullptr;
                self.core.ready_deadline_passed();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(deadline, context);
    }

    void cancel_ready_deadline() override {
        if (deadline == nullptr) return;
        g_source_destroy(deadline);
        g_source_unref(deadline);
        deadline = nullptr;
    }

    void set_gap_checks(bool on) override {
        if (on && gap_timer == nullptr) {
            gap_timer = g_timeout_source_new(1000);
            g_source_set_callback(
                gap_timer,
                [](gpointer data) -> gboolean {
                    static_cast<State*>(data)->core.gap_check();
                    return G_SOURCE_CONTINUE;
                },
                this, nullptr);
            g_source_attach(gap_timer, context);
        } else if (!on && gap_timer != nullptr) {
            g_source_destroy(gap_timer);
            g_source_unref(gap_timer);
            gap_timer = nullptr;
        }
    }

    // ---- the thread ----

    void connect() {
        ErrorText failure;
        gchar* address =
            g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &failure.error);
        if (address == nullptr) {
            watch_off("no system bus (" + failure.text() + ")");
            set_ready(false);
            schedule_reconnect();
            return;
        }
        bus = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &failure.error);
        g_free(address);
        if (bus == nullptr) {
            watch_off("no system bus (" + failure.text() + ")");
            set_ready(false);
            schedule_reconnect();
            return;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
        g_signal_connect(bus, "closed",
                         G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer data) {
                             auto& self = *static_cast<State*>(data);
                             self.off_logged = false;
                             self.watch_off("the system bus connection closed");
                             self.logind_owner.clear();
                             // A sleep announced before counts as over.
                             self.core.logind_available(false);
                             self.schedule_reconnect();
                         }),
                         this);
        // PrepareForSleep and PrepareForShutdown, both "(b)".
        signal_subscription = g_dbus_connection_signal_subscribe(
            bus, kLogindName, kManagerInterface, nullptr, kLogindPath, nullptr,
            G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
               const gchar* signal, GVariant* parameters, gpointer data) {
                auto& self = *static_cast<State*>(data);
                // Only logind's current owner speaks for logind; a signal
                // sent straight to us by any other peer is ignored.
                if (!is_from_logind(sender, self.logind_owner)) return;
                if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(b)"))) return;
                gboolean start = FALSE;
                g_variant_get(parameters, "(b)", &start);
                const std::string_view name = signal != nullptr ? signal : "";
                if (name == "PrepareForSleep") {
                    self.core.prepare_for_sleep(start != FALSE);
                } else if (name == "PrepareForShutdown") {
                    self.core.prepare_for_shutdown(start != FALSE);
                }
            },
            this, nullptr);
        name_watch = g_bus_watch_name_on_connection(
            bus, kLogindName, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar* owner, gpointer data) {
                auto& self = *static_cast<State*>(data);
                self.logind_owner = owner;
                self.off_logged = false;
                self.reconnect_pause_ms = kFirstReconnectMs;
                self.core.logind_available(true);
                self.set_ready(true);
            },
            [](GDBusConnection*, const gchar*, gpointer data) {
                auto& self = *static_cast<State*>(data);
                self.logind_owner.clear();
                self.watch_off(std::string(kLogindName) + " is not on the system bus");
                self.core.logind_available(false);
                self.set_ready(false);
            },
            this, nullptr);
    }

    // Drops the connection's watch, subscription and the connection itself,
    // closing it if it is still open.
    void drop_bus() {
        if (bus == nullptr) return;
        if (name_watch != 0) g_bus_unwatch_name(name_watch);
        if (signal_subscription != 0)
            g_dbus_connection_signal_unsubscribe(bus, signal_subscription);
        name_watch = 0;
        signal_subscription = 0;
        g_signal_handlers_disconnect_by_data(bus, this);
        g_dbus_connection_close_sync(bus, nullptr, nullptr);
        g_object_unref(bus);
        bus = nullptr;
    }

    // Connects again after the current pause (see kFirstReconnectMs). Not
    // from inside the connection's own signal: the old connection is
    // dropped when the timer fires.
    void schedule_reconnect() {
        if (reconnect_timer != nullptr) return;
        reconnect_timer = g_timeout_source_new(reconnect_pause_ms);
        reconnect_pause_ms = std::min(reconnect_pause_ms * 2, kLongestReconnectMs);
        g_source_set_callback(
            reconnect_timer,
            [](gpointer data) -> gboolean {
                auto& self = *static_cast<State*>(data);
                g_source_unref(self.reconnect_timer);
                self.reconnect_timer = nullptr;
                self.drop_bus();
                self.connect();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        g_source_attach(reconnect_timer, context);
    }

    void disconnect() {
        cancel_ready_deadline();
        set_gap_checks(false);
        release_inhibitor();
        if (reconnect_timer != nullptr) {
            g_source_destroy(reconnect_timer);
            g_source_unref(reconnect_timer);
            reconnect_timer = nullptr;
        }
        drop_bus();
    }

    void run() {
        // Named so that it can be told apart in top and in /proc.
        pthread_setname_np(pthread_self(), "kestrova-sleep");
        g_main_context_push_thread_default(context);
        connect();
        core.tracking_changed();
        g_main_loop_run(loop);
        disconnect();
        // Let the connection's last callbacks (their data is this object)
        // run before the context goes.
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_context_pop_thread_default(context);
    }
};

ClockReading SystemClockPair::now() const {
    timespec boot{};
    timespec mono{};
    clock_gettime(CLOCK_BOOTTIME, &boot);
    clock_gettime(CLOCK_MONOTONIC, &mono);
    const auto ns = [](const timespec& t) {
        return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
    };
    return {ns(boot), ns(mono)};
}

SleepWatch::SleepWatch(std::shared_ptr<const std::atomic<bool>> is_tracking, EventSink emit,
                       WatchOptions options)
    : state_(std::make_shared<State>(std::move(is_tracking), std::move(emit), std::move(options))) {
    state_->thread = std::thread([state = state_] { state->run(); });
}

SleepWatch::~SleepWatch() {
    state_->post([](State& self) { g_main_loop_quit(self.loop); });
    state_->thread.join();
}

void SleepWatch::tracking_changed() {
    state_->post([](State& self) { self.core.tracking_changed(); });
}

void SleepWatch::sleep_ready() {
    state_->post([](State& self) { self.core.sleep_ready(); });
}

bool SleepWatch::wait_until_ready() const {
    std::unique_lock lock(state_->mutex);
    state_->ready_changed.wait(lock, [&] { return state_->ready; });
    return state_->logind_found;
}

}  // namespace kestrova::sleep
