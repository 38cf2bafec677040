// GTK 3 + WebKitGTK 4.1 implementation of the application shell: the main
// window, its web view with the persistent profile, the kestrova:// scheme
// answered from the embedded files, the bridge transport (script message
// handler with reply on the "kestrova" channel) and the event channel.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <sys/stat.h>
#include <unistd.h>
#include <pthread.h>
#include <sys/signalfd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "shell/assets.h"
#include "shell/bridge.h"
#include "shell/caret_gtk.h"
#include "shell/context.h"
#include "shell/present_wayland.h"
#include "shell/rendering_gtk.h"
#include "shell/shell.h"

namespace kestrova::shell {

std::string default_page_origin() { return std::string(kAppOrigin); }

namespace {

void log_line(const std::string& text) { std::fprintf(stderr, "[shell] %s\n", text.c_str()); }

// Everything the callbacks share. Created and torn down on the main thread;
// responders and the application handle keep it alive with shared_ptr, and
// `closed` (read and written on the main thread only) tells late callbacks
// that the window and web view are gone.
struct Core {
    std::unique_ptr<Context> context;
    CommandHandler handler;
    CloseHandler on_close;
    std::thread::id main_thread;
    GMainLoop* loop = nullptr;
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    WebKitWebContext* web_context = nullptr;
    bool automation = false;
    bool closed = false;
    std::string message_key;  // see bridge.h
    std::weak_ptr<Core> self;

    bool on_trusted_page() const {
        if (closed || view == nullptr) return false;
        const char* uri = webkit_web_view_get_uri(view);
        return uri != nullptr && is_on_origin(uri, context->trusted_origin);
    }
};

using Task = std::function<void()>;

gboolean run_task(gpointer data) {
    (*static_cast<Task*>(data))();
    return G_SOURCE_REMOVE;
}
void delete_task(gpointer data) { delete static_cast<Task*>(data); }

// Queues fn on the main loop. g_idle_add is safe from any thread and never
// runs fn on the calling thread (g_main_context_invoke could, on a worker
// that manages to acquire the context while the loop is not running).
void queue_on_main(Task fn) {
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new Task(std::move(fn)), delete_task);
}

void on_main(const Core& core, Task fn) {
    if (std::this_thread::get_id() == core.main_thread) {
        fn();
    } else {
        queue_on_main(std::move(fn));
    }
}

class ReplyResponder final : public Responder {
  public:
    // `js` is the context of the message's value; the reply value is made in
    // it. (A JSC context of our own, made before the web context, would
    // initialise JavaScriptCore too early and break WebDriver automation.)
    ReplyResponder(std::shared_ptr<Core> core, WebKitScriptMessageReply* reply, JSCContext* js)
        : core_(std::move(core)),
          reply_(webkit_script_message_reply_ref(reply)),
          js_(JSC_CONTEXT(g_object_ref(js))) {}
    ~ReplyResponder() override {
        if (!answered_.exchange(true)) send(reply_error("command ended without an answer"));
    }
    void resolve(nlohmann::ordered_json value) override {
        if (!answered_.exchange(true)) send(reply_value(value));
    }
    void reject(std::string message) override {
        if (!answered_.exchange(true)) send(reply_error(message));
    }

  private:
    void send(std::string text) {
        WebKitScriptMessageReply* reply = std::exchange(reply_, nullptr);
        JSCContext* js = std::exchange(js_, nullptr);
        std::shared_ptr<Core> core = core_;
        on_main(*core, [core, reply, js, text = std::move(text)] {
            // After run() has returned nothing may touch WebKit any more.
            if (core->closed) return;
            JSCValue* value = jsc_value_new_string(js, text.c_str());
            webkit_script_message_reply_return_value(reply, value);
            g_object_unref(value);
            webkit_script_message_reply_unref(reply);
            g_object_unref(js);
        });
    }

    std::shared_ptr<Core> core_;
    WebKitScriptMessageReply* reply_;
    JSCContext* js_;
    std::atomic<bool> answered_{false};
};

// The whole text, byte for byte: a NUL inside it stays (a C-string
// conversion would cut "stop_timer\0junk" to "stop_timer").
std::optional<std::string> string_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    std::optional<std::string> out;
    if (value != nullptr && jsc_value_is_string(value)) {
        if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
            gsize size = 0;
            const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
            out = std::string(data != nullptr ? data : "", size);
            g_bytes_unref(bytes);
        }
    }
    if (value != nullptr) g_object_unref(value);
    return out;
}

bool bool_property(JSCValue* object, const char* name) {
    JSCValue* value = jsc_value_object_get_property(object, name);
    const bool out = value != nullptr && jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
    if (value != nullptr) g_object_unref(value);
    return out;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message,
                           WebKitScriptMessageReply* reply, gpointer data) {
    auto* core = static_cast<Core*>(data);
    auto responder =
        std::make_shared<ReplyResponder>(core->self.lock(), reply, jsc_value_get_context(message));
    // Only the top-level document of our own origin, through the injected
    // script that alone knows the key, may call (see bridge.h).
    if (!core->on_trusted_page() || !jsc_value_is_object(message) ||
        string_property(message, "key") != core->message_key) {
        responder->reject("commands are accepted only from the application's own page");
        return TRUE;
    }
    const auto command = string_property(message, "cmd");
    if (!command) {
        responder->reject("malformed command call");
        return TRUE;
    }
    Invocation invocation;
    invocation.command = *command;
    invocation.responder = responder;
    if (bool_property(message, "raw")) {
        invocation.raw_bytes = true;
        invocation.args = nullptr;
    } else {
        const auto text = string_property(message, "args");
        nlohmann::json args = nlohmann::json::parse(text.value_or("{}"), nullptr, false);
        if (args.is_discarded()) {
            responder->reject("the arguments of " + *command + " are not valid JSON");
            return TRUE;
        }
        if (args.is_null()) args = nlohmann::json::object();
        if (!args.is_object()) {
            responder->reject("the arguments of " + *command +
                              " must be an object of named arguments");
            return TRUE;
        }
        invocation.args = std::move(args);
    }
    bool handled = false;
    try {
        handled = core->handler(std::move(invocation));
    } catch (const std::exception& e) {
        responder->reject(e.what());
        return TRUE;
    }
    if (!handled) responder->reject("command " + *command + " not found");
    return TRUE;
}

std::string content_type(std::string_view media_type) {
    std::string type(media_type);
    const bool text = type.rfind("text/", 0) == 0 || type == "application/json" ||
                      type == "application/manifest+json" || type == "image/svg+xml";
    if (text) type += "; charset=utf-8";
    return type;
}

// Answers kestrova://localhost/<path> from the embedded files; each request
// decompresses its file anew.
void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* core = static_cast<Core*>(data);
    const std::string uri = webkit_uri_scheme_request_get_uri(request);
    const EmbeddedFile* file = nullptr;
    if (is_on_origin(uri, kAppOrigin)) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        file = find_asset(core->context->files, path != nullptr ? path : "");
    }
    std::optional<std::string> body = file != nullptr ? decompress(*file) : std::nullopt;
    if (!body) {
        if (file != nullptr) log_line("embedded file " + std::string(file->path) + " is damaged");
        GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", uri.c_str());
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    auto* owned = new std::string(std::move(*body));
    const gint64 size = static_cast<gint64>(owned->size());
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
        owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
    const std::string type = content_type(file->media_type);
    webkit_uri_scheme_response_set_content_type(response, type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    const std::string policy(kContentSecurityPolicy);
    soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    soup_message_headers_set_content_type(headers, type.c_str(), nullptr);
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
}

// The one window never opens another: window.open and target=_blank links are
// refused here and in decide-policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE && core->context->refuse_foreign_main_frame) {
        // The main frame shows only the application's own pages: a link or
        // script that sends it elsewhere is stopped before the page
        // replaces ours (links meant for the browser go through the opener).
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        WebKitURIRequest* request = webkit_response_policy_decision_get_request(response);
        const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
        if (webkit_response_policy_decision_is_main_frame_main_resource(response) &&
            (uri == nullptr || !is_on_origin(uri, core->context->trusted_origin))) {
            log_line(std::string("refused to show ") + (uri != nullptr ? uri : "a page") +
                     " in the window");
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        // A file dropped on the view would replace the page with the file;
        // the shell keeps the page instead.
        auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(nav);
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const char* uri = webkit_uri_request_get_uri(request);
        if (uri != nullptr && g_str_has_prefix(uri, "file:")) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    return FALSE;
}

// window.close() from the page must not close the main window; a WebDriver
// session closing its browsing context may.
void on_view_close(WebKitWebView*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (core->automation && core->window != nullptr) gtk_widget_destroy(core->window);
}

void on_zoom_changed(GObject*, GParamSpec*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    if (webkit_web_view_get_zoom_level(core->view) != 1.0) {
        webkit_web_view_set_zoom_level(core->view, 1.0);
    }
}

void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
    log_line(reason == WEBKIT_WEB_PROCESS_CRASHED ? "web process crashed"
                                                  : "web process ended (memory limit)");
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Core*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* core = static_cast<Core*>(data);
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, core->context->product_name.c_str());
    webkit_application_info_set_version(info, 1, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), core);
}

// The user or the session asks the program to end (see CloseHandler).
void close_requested(Core& core) {
    if (core.closed || core.window == nullptr) return;
    if (!core.on_close) {
        gtk_widget_destroy(core.window);
        return;
    }
    gtk_widget_hide(core.window);
    core.on_close();
}

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
    close_requested(*static_cast<Core*>(data));
    return TRUE;  // the window goes only through AppHandle::quit
}

sigset_t end_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    for (int number : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&set, number);
    return set;
}

gboolean on_end_signal_fd(gint fd, GIOCondition, gpointer data) {
    signalfd_siginfo info{};
    while (::read(fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    close_requested(*static_cast<Core*>(data));
    return G_SOURCE_CONTINUE;
}

gboolean on_end_signal(gpointer data) {
    close_requested(*static_cast<Core*>(data));
    return G_SOURCE_CONTINUE;
}

void on_window_destroy(GtkWidget*, gpointer data) {
    auto* core = static_cast<Core*>(data);
    // The view goes with the window: nothing queued behind this may touch it.
    core->closed = true;
    core->window = nullptr;
    core->view = nullptr;
    g_main_loop_quit(core->loop);
}

// Makes `dir` a folder that only this user can enter: created 0700 if
// missing, and an existing one of ours (a real directory, not a link) that
// an earlier build left open to others is closed. Errors are left to the
// web view, which reports them when it writes.
void make_private_directory(const std::string& dir) {
    if (::mkdir(dir.c_str(), 0700) == 0) return;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0) {
        ::chmod(dir.c_str(), st.st_mode & 0700);
    }
}

// base/<identifier>/webview, and the folder between, both private: the
// profile holds the offline queue's full screenshots, entries and notes.
std::string profile_dir(const Context& context, const char* base) {
    g_mkdir_with_parents(base, 0700);
    gchar* app = g_build_filename(base, context.identifier.c_str(), nullptr);
    gchar* dir = g_build_filename(app, "webview", nullptr);
    make_private_directory(app);
    make_private_directory(dir);
    std::string out = dir;
    g_free(dir);
    g_free(app);
    return out;
}

class GtkAppHandle final : public AppHandle {
  public:
    explicit GtkAppHandle(std::shared_ptr<Core> core) : core_(std::move(core)) {}

    bool emit(std::string_view event, const nlohmann::json& payload) override {
        if (!is_valid_event_name(event)) return false;
        std::string script = event_delivery_script(event, payload);
        std::shared_ptr<Core> core = core_;
        on_main(*core, [core, script = std::move(script)] {
            // Events go only to the application's own page.
            if (!core->on_trusted_page()) return;
            webkit_web_view_evaluate_javascript(core->view, script.c_str(), -1, nullptr, nullptr,
                                                nullptr, nullptr, nullptr);
        });
        return true;
    }

    void post(std::function<void()> fn) override {
        std::shared_ptr<Core> core = core_;
        queue_on_main([core, fn = std::move(fn)] {
            if (!core->closed) fn();
        });
    }

    void present_main_window(const std::string& activation_token) override {
        std::shared_ptr<Core> core = core_;
        on_main(*core, [core, activation_token] {
            if (core->closed || core->window == nullptr) return;
            GdkWindow* gdk_window = gtk_widget_get_window(core->window);
            if (gdk_window != nullptr && GDK_IS_WAYLAND_WINDOW(gdk_window)) {
                // Only the compositor can focus a window on Wayland, and
                // GTK's present does not ask it to: shown and de-iconified
                // by GTK, activated through xdg_activation_v1.
                gtk_window_present(GTK_WINDOW(core->window));
                // The launcher's token where there is one; a token of our
                // own as well, since the launcher's may be spent or refused
                // (a compositor ignores a token it does not accept).
                if (!activation_token.empty()) {
                    activate_wayland_window(gdk_window, core->context->identifier,
                                            activation_token);
                }
                activate_wayland_window(gdk_window, core->context->identifier, "");
                return;
            }
            // A fresh server timestamp counts as user activity, so the window
            // manager activates the window instead of only marking it urgent.
            guint32 time = GDK_CURRENT_TIME;
            if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
                time = gdk_x11_get_server_time(gdk_window);
            }
            gtk_window_present_with_time(GTK_WINDOW(core->window), time);
        });
    }

    void quit() override {
        std::shared_ptr<Core> core = core_;
        on_main(*core, [core] {
            if (core->closed || core->window == nullptr) return;
            gtk_widget_destroy(core->window);
        });
    }

  private:
    std::shared_ptr<Core> core_;
};

// A minimised, covered or off-workspace window hides the page, and WebKit
// then stretches the page's timers (a 1 s interval runs about every 2 s);
// the session's tick, its heartbeats and its samples must keep their
// periods while the tracker sits minimised all day.
void keep_timers_when_hidden(WebKitSettings* settings) {
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
        WebKitFeature* feature = webkit_feature_list_get(features, i);
        if (std::string_view(webkit_feature_get_identifier(feature)) ==
            "HiddenPageDOMTimerThrottling") {
            webkit_settings_set_feature_enabled(settings, feature, FALSE);
        }
    }
    webkit_feature_list_unref(features);
}

void build_window(Core& core) {
    const Context& context = *core.context;
    const WindowConfig& config = context.window;

    WebKitWebsiteDataManager* data_manager = webkit_website_data_manager_new(
        "base-data-directory", profile_dir(context, g_get_user_data_dir()).c_str(),
        "base-cache-directory", profile_dir(context, g_get_user_cache_dir()).c_str(), nullptr);
    core.web_context = webkit_web_context_new_with_website_data_manager(data_manager);
    g_object_unref(data_manager);
    // One page from the executable's own files, never navigated away from:
    // a memory cache of earlier resources (each decoded preview image among
    // them) would only hold memory that nothing reads again.
    webkit_web_context_set_cache_model(core.web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

    webkit_web_context_register_uri_scheme(core.web_context, "kestrova", on_scheme_request, &core,
                                           nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(core.web_context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "kestrova");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "kestrova");

    if (core.automation) {
        webkit_web_context_set_automation_allowed(core.web_context, TRUE);
        g_signal_connect(core.web_context, "automation-started", G_CALLBACK(on_automation_started),
                         &core);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    const std::string source = bridge_script(core.message_key);
    // Only documents of our own origin get the script (and with it the
    // key): a page of anywhere else never sees either.
    const std::string pattern = injection_pattern(context.trusted_origin);
    const char* const allowed[] = {pattern.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowed, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    const std::string signal = "script-message-with-reply-received::" + std::string(kChannel);
    g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &core);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        content, std::string(kChannel).c_str(), nullptr);

    core.view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", core.web_context, "user-content-manager",
                     content, "is-controlled-by-automation", core.automation, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(core.view);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    apply_rendering_policy(settings);
    // The page cache keeps a page left by navigation alive for going back;
    // the one page is never left. The page plays no media and draws no
    // WebGL, so their engines are never set up either.
    webkit_settings_set_enable_page_cache(settings, FALSE);
    webkit_settings_set_enable_webgl(settings, FALSE);
    webkit_settings_set_enable_webaudio(settings, FALSE);
    webkit_settings_set_enable_media(settings, FALSE);
    // Under automation the page's console goes to standard output, where the
    // end-to-end tests collect it.
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, core.automation);
    keep_timers_when_hidden(settings);
#ifdef KESTROVA_DEV_SERVER
    webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
    g_signal_connect(core.view, "create", G_CALLBACK(on_create), &core);
    g_signal_connect(core.view, "decide-policy", G_CALLBACK(on_decide_policy), &core);
    g_signal_connect(core.view, "close", G_CALLBACK(on_view_close), &core);
    g_signal_connect(core.view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), &core);
    g_signal_connect(core.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated),
                     &core);

    core.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWindow* window = GTK_WINDOW(core.window);
    gtk_window_set_title(window, config.title.c_str());
    gtk_window_set_role(window, config.label.c_str());
    gtk_window_set_default_size(window, config.width, config.height);
    gtk_window_set_resizable(window, config.resizable);
    GdkGeometry limits{};
    limits.min_width = config.min_width;
    limits.min_height = config.min_height;
    limits.max_width = config.max_width;
    limits.max_height = config.max_height;
    gtk_window_set_geometry_hints(
        window, nullptr, &limits,
        static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    if (context.icon_rgba != nullptr && context.icon_size > 0) {
        GdkPixbuf* icon = gdk_pixbuf_new_from_data(context.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8,
                                                   context.icon_size, context.icon_size,
                                                   context.icon_size * 4, nullptr, nullptr);
        gtk_window_set_icon(window, icon);
        g_object_unref(icon);
    }
    g_signal_connect(core.window, "delete-event", G_CALLBACK(on_delete_event), &core);
    g_signal_connect(core.window, "destroy", G_CALLBACK(on_window_destroy), &core);
    gtk_container_add(GTK_CONTAINER(core.window), GTK_WIDGET(core.view));
    rest_caret_after_pause(core.window, core.view);
    gtk_widget_show_all(core.window);
    gtk_window_present(window);
    gtk_widget_grab_focus(GTK_WIDGET(core.view));

    webkit_web_view_load_uri(core.view, context.start_url.c_str());
}

}  // namespace

void hold_end_signals() {
    const sigset_t set = end_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

int run(std::unique_ptr<Context> context, CommandHandler handler,
        std::function<void(AppHandle&)> on_started, CloseHandler on_close) {
    if (!context) throw std::runtime_error("no configuration context");
    // Natively on Wayland where the session is one (capture and probe choose
    // their Wayland paths from there), else X11.
    gdk_set_allowed_backends("wayland,x11");
    // The program name becomes the window's WM_CLASS and Wayland application
    // id; the desktop groups the window with the launcher whose file name and
    // StartupWMClass are that id, and portals know the application by it.
    g_set_prgname(context->identifier.c_str());
    g_set_application_name(context->product_name.c_str());
    if (!gtk_init_check(nullptr, nullptr))
        throw std::runtime_error("cannot open a Wayland or X display");
    // After gtk_init, which sets the class to the program name capitalised.
    gdk_set_program_class(context->identifier.c_str());

    auto core = std::make_shared<Core>();
    core->self = core;
    core->context = std::move(context);
    core->handler = std::move(handler);
    core->on_close = std::move(on_close);
    core->main_thread = std::this_thread::get_id();
    const char* automation = g_getenv("KESTROVA_AUTOMATION");
    core->automation = automation != nullptr && std::string_view(automation) == "1";
    core->loop = g_main_loop_new(nullptr, FALSE);
    core->message_key =
        core->context->message_key.empty() ? make_message_key() : core->context->message_key;

    build_window(*core);
    // The handle outlives run(): tasks still running while the process ends
    // may call it, and then it does nothing (core->closed).
    auto* app = new GtkAppHandle(core);
    if (on_started) on_started(*app);

    // The session's request to end comes as a signal; its default action
    // would end the process before a running session is stopped. A thread
    // that does not hold the signals back (WebKit starts one before main)
    // runs the handler; while every thread holds them back, they wait for
    // the signal descriptor. Either way the close is asked for once.
    std::vector<guint> handlers;
    for (int number : {SIGTERM, SIGHUP, SIGINT}) {
        handlers.push_back(g_unix_signal_add(number, on_end_signal, core.get()));
    }
    const sigset_t end_signals = end_signal_set();
    const int signal_fd = ::signalfd(-1, &end_signals, SFD_NONBLOCK | SFD_CLOEXEC);
    const guint signal_watch =
        signal_fd >= 0 ? g_unix_fd_add(signal_fd, G_IO_IN, on_end_signal_fd, core.get()) : 0;

    g_main_loop_run(core->loop);

    for (guint id : handlers) g_source_remove(id);
    if (signal_watch != 0) g_source_remove(signal_watch);
    if (signal_fd >= 0) ::close(signal_fd);

    core->closed = true;
    if (core->window != nullptr) gtk_widget_destroy(core->window);
    core->view = nullptr;
    g_main_loop_unref(core->loop);
    core->loop = nullptr;
    return 0;
}

}  // namespace kestrova::shell
