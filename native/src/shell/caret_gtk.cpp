#include "shell/caret_gtk.h"

#include <gio/gio.h>
#include <glib.h>

#include <algorithm>

namespace kestrova::shell {
namespace {

// So long that WebKit never reaches the next blink: a day for each half.
constexpr int kRestingBlinkTimeMs = 2 * 24 * 60 * 60 * 1000;
// A pause longer than a day is how users say "never stop blinking".
constexpr gint64 kLongestPauseSeconds = 24 * 60 * 60;

// WebKit shows the caret again only when it is placed anew (a caret moved
// from where it was): the selection is taken away for one picture and put
// back exactly. A field without the selection interface (an e-mail field)
// gets it back from its own memory of the selection, through a focus that
// does not leave the field between two pictures. Any input in between puts
// it back first, so a key typed then lands where the caret was (a page
// that draws no picture, hidden, gets it back from the next input or
// picture). Run in a world of its own: the page's scripts neither see nor
// change it.
constexpr const char* kPlaceCaretAgain = R"JS((() => {
  const field = document.activeElement;
  if (!(field instanceof HTMLInputElement || field instanceof HTMLTextAreaElement)) return;
  if (field.readOnly || field.disabled) return;
  let range = null;
  try {
    if (field.selectionStart !== null) range = [field.selectionStart, field.selectionEnd, field.selectionDirection];
  } catch (e) {
    range = null;
  }
  if (range && range[0] !== range[1]) return;
  const inputs = ['keydown', 'beforeinput', 'compositionstart', 'mousedown', 'paste', 'drop'];
  let placed = false;
  const place = () => {
    if (placed) return;
    placed = true;
    for (const type of inputs) document.removeEventListener(type, place, true);
    if (document.activeElement !== field) return;
    if (range) {
      field.setSelectionRange(range[0], range[1], range[2]);
    } else {
      field.blur();
      field.focus({ preventScroll: true });
    }
  };
  for (const type of inputs) document.addEventListener(type, place, true);
  const selection = document.getSelection();
  if (selection) selection.removeAllRanges();
  requestAnimationFrame(() => requestAnimationFrame(place));
})())JS";
constexpr const char* kCaretWorld = "kestrova-caret";

struct CaretRest {
    WebKitWebView* view = nullptr;
    GtkSettings* settings = nullptr;
    // The accessibility status is asked for when the first pause is over
    // (not at start-up); the rest waits for its answer.
    enum class Status { unasked, asking, known } status = Status::unasked;
    GCancellable* cancellable = nullptr;
    GDBusProxy* a11y_status = nullptr;  // null without a session bus or without the launcher
    guint timer = 0;
    gint64 last_input = 0;  // g_get_monotonic_time()
    bool active = false;    // the window has the focus
    bool resting = false;
};

bool blinks(const CaretRest& rest) {
    gboolean on = FALSE;
    g_object_get(rest.settings, "gtk-cursor-blink", &on, nullptr);
    return on != FALSE;
}

// A screen reader hears what placing the caret again does (the selection
// going and coming back, and for a field without the selection interface
// a focus change): whoever listens would hear the field after every pause.
// While the desktop says that one runs, the caret keeps blinking.
bool screen_reader_runs(const CaretRest& rest) {
    if (rest.a11y_status == nullptr) return false;
    GVariant* value = g_dbus_proxy_get_cached_property(rest.a11y_status, "ScreenReaderEnabled");
    const bool on = value != nullptr && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                    g_variant_get_boolean(value);
    if (value != nullptr) g_variant_unref(value);
    return on;
}

// What the proxy's answer reaches: the state, unless the window has gone
// (the cancellable is cancelled then), whatever the answer is.
struct StatusRequest {
    CaretRest* rest;
    GCancellable* cancellable;
};

void try_rest(CaretRest& rest);

void on_a11y_status(GObject*, GAsyncResult* result, gpointer data) {
    auto* request = static_cast<StatusRequest*>(data);
    GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, nullptr);
    if (g_cancellable_is_cancelled(request->cancellable)) {
        if (proxy != nullptr) g_object_unref(proxy);
    } else {
        CaretRest& rest = *request->rest;
        rest.a11y_status = proxy;
        rest.status = CaretRest::Status::known;
        if (rest.timer == 0) try_rest(rest);  // an input since re-armed the timer otherwise
    }
    g_object_unref(request->cancellable);
    delete request;
}

bool session_bus_exists() {
    if (g_getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) return true;
    const char* runtime = g_getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr) return false;
    gchar* socket = g_build_filename(runtime, "bus", nullptr);
    const bool exists = g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
    return exists;
}

// The status of the accessibility bus launcher, its properties kept up to
// date by the proxy from then on. Only on a session bus that exists:
// without one, GIO would start a bus of its own (dbus-launch) for this.
void ask_a11y_status(CaretRest& rest) {
    if (!session_bus_exists()) {
        rest.status = CaretRest::Status::known;
        return;
    }
    rest.status = CaretRest::Status::asking;
    rest.cancellable = g_cancellable_new();
    auto* request = new StatusRequest{&rest, G_CANCELLABLE(g_object_ref(rest.cancellable))};
    g_dbus_proxy_new_for_bus(G_BUS_TYPE_SESSION, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                             "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Status",
                             rest.cancellable, on_a11y_status, request);
}

gint64 pause_seconds(const CaretRest& rest) {
    int seconds = 0;
    g_object_get(rest.settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
    return seconds;
}

// The user's blink time again (the desktop's or GTK's settings, followed
// again from here on); WebKit blinks with it from the next time the caret
// is placed (a key typed, a click, a move).
void wake(CaretRest& rest) {
    if (!rest.resting) return;
    rest.resting = false;
    gtk_settings_reset_property(rest.settings, "gtk-cursor-blink-time");
}

void stop_timer(CaretRest& rest) {
    if (rest.timer != 0) g_source_remove(rest.timer);
    rest.timer = 0;
}

void arm(CaretRest& rest);

void try_rest(CaretRest& rest) {
    if (!rest.active || rest.resting || !blinks(rest)) return;
    const gint64 pause_us = pause_seconds(rest) * G_USEC_PER_SEC;
    if (g_get_monotonic_time() - rest.last_input < pause_us) {
        arm(rest);  // an input came since the timer was set
        return;
    }
    if (rest.status == CaretRest::Status::unasked) ask_a11y_status(rest);
    if (rest.status == CaretRest::Status::asking || screen_reader_runs(rest)) return;
    // A value of the application's own, above the desktop's until reset.
    g_object_set(rest.settings, "gtk-cursor-blink-time", kRestingBlinkTimeMs, nullptr);
    rest.resting = true;
    // Evaluated after the setting has been sent to the web process, so the
    // caret that this shows is held.
    webkit_web_view_evaluate_javascript(rest.view, kPlaceCaretAgain, -1, kCaretWorld, nullptr,
                                        nullptr, nullptr, nullptr);
}

gboolean on_pause_over(gpointer data) {
    auto& rest = *static_cast<CaretRest*>(data);
    rest.timer = 0;
    try_rest(rest);
    return G_SOURCE_REMOVE;
}

// Counts the pause from the last input; one timer at a time, however fast
// the keys come.
void arm(CaretRest& rest) {
    if (!rest.active || rest.timer != 0 || !blinks(rest)) return;
    const gint64 seconds = pause_seconds(rest);
    if (seconds <= 0 || seconds > kLongestPauseSeconds) return;
    const gint64 due = rest.last_input + seconds * G_USEC_PER_SEC;
    const gint64 left_ms = std::max<gint64>(0, (due - g_get_monotonic_time()) / 1000) + 1;
    rest.timer = g_timeout_add(static_cast<guint>(left_ms), on_pause_over, &rest);
}

void on_input(CaretRest& rest) {
    rest.last_input = g_get_monotonic_time();
    wake(rest);
    arm(rest);
}

gboolean on_press(GtkWidget*, GdkEvent*, gpointer data) {
    on_input(*static_cast<CaretRest*>(data));
    return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
    auto& rest = *static_cast<CaretRest*>(data);
    rest.active = true;
    on_input(rest);
    return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
    auto& rest = *static_cast<CaretRest*>(data);
    rest.active = false;
    stop_timer(rest);
    wake(rest);
    return FALSE;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* rest = static_cast<CaretRest*>(data);
    stop_timer(*rest);
    wake(*rest);
    if (rest->cancellable != nullptr) {
        g_cancellable_cancel(rest->cancellable);
        g_object_unref(rest->cancellable);
    }
    if (rest->a11y_status != nullptr) g_object_unref(rest->a11y_status);
    delete rest;
}

}  // namespace

void rest_caret_after_pause(GtkWidget* window, WebKitWebView* view) {
    auto* rest = new CaretRest;
    rest->view = view;
    rest->settings = gtk_settings_get_for_screen(gtk_widget_get_screen(window));
    rest->active = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
    rest->last_input = g_get_monotonic_time();
    // Before the window's own handlers, which hand the key to the view:
    // the blink time is back before WebKit sees the key.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_press), rest);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_press), rest);
    g_signal_connect(view, "touch-event", G_CALLBACK(on_press), rest);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), rest);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), rest);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), rest);
    arm(*rest);
}

}  // namespace kestrova::shell
