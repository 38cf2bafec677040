#include "shell/caret_gtk.h"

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
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
    GtkSettings* settings = nullptr;
    gulong settings_handler = 0;
    guint timer = 0;
    gint64 last_input = 0;  // g_get_monotonic_time()
    bool active = false;    // the window has the focus
    bool resting = false;
    bool writing = false;   // the blink time is being changed here
    int user_blink_time = 0;
};

bool blinks(const CaretRest& rest) {
    gboolean on = FALSE;
    g_object_get(rest.settings, "gtk-cursor-blink", &on, nullptr);
    return on != FALSE;
}

gint64 pause_seconds(const CaretRest& rest) {
    int seconds = 0;
    g_object_get(rest.settings, "gtk-cursor-blink-timeout", &seconds, nullptr);
    return seconds;
}

void set_blink_time(CaretRest& rest, int ms) {
    rest.writing = true;
    g_object_set(rest.settings, "gtk-cursor-blink-time", ms, nullptr);
    rest.writing = false;
}

// The user's blink time again; WebKit blinks with it from the next time the
// caret is placed (a key typed, a click, a move).
void wake(CaretRest& rest) {
    if (!rest.resting) return;
    rest.resting = false;
    set_blink_time(rest, rest.user_blink_time);
}

void stop_timer(CaretRest& rest) {
    if (rest.timer != 0) g_source_remove(rest.timer);
    rest.timer = 0;
}

void arm(CaretRest& rest);

gboolean on_pause_over(gpointer data) {
    auto& rest = *static_cast<CaretRest*>(data);
    rest.timer = 0;
    if (!rest.active || rest.resting || !blinks(rest)) return G_SOURCE_REMOVE;
    const gint64 pause_us = pause_seconds(rest) * G_USEC_PER_SEC;
    if (g_get_monotonic_time() - rest.last_input < pause_us) {
        arm(rest);  // an input came since the timer was set
        return G_SOURCE_REMOVE;
    }
    g_object_get(rest.settings, "gtk-cursor-blink-time", &rest.user_blink_time, nullptr);
    set_blink_time(rest, kRestingBlinkTimeMs);
    rest.resting = true;
    // Evaluated after the setting has been sent to the web process, so the
    // caret that this shows is held.
    webkit_web_view_evaluate_javascript(rest.view, kPlaceCaretAgain, -1, kCaretWorld, nullptr,
                                        nullptr, nullptr, nullptr);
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

gboolean on_key(GtkWidget*, GdkEvent*, gpointer data) {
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

// A blink time set by someone else (the desktop's settings) while resting
// is the user's new one, and it is in effect: nothing to put back.
void on_blink_time_changed(GObject*, GParamSpec*, gpointer data) {
    auto& rest = *static_cast<CaretRest*>(data);
    if (!rest.writing) rest.resting = false;
}

void on_destroy(GtkWidget*, gpointer data) {
    auto* rest = static_cast<CaretRest*>(data);
    stop_timer(*rest);
    wake(*rest);
    g_signal_handler_disconnect(rest->settings, rest->settings_handler);
    delete rest;
}

}  // namespace

void rest_caret_after_pause(GtkWidget* window, WebKitWebView* view) {
    auto* rest = new CaretRest;
    rest->window = window;
    rest->view = view;
    rest->settings = gtk_settings_get_for_screen(gtk_widget_get_screen(window));
    rest->settings_handler = g_signal_connect(rest->settings, "notify::gtk-cursor-blink-time",
                                              G_CALLBACK(on_blink_time_changed), rest);
    rest->active = gtk_window_is_active(GTK_WINDOW(window)) != FALSE;
    rest->last_input = g_get_monotonic_time();
    // Before the window's own handlers, which hand the key to the view:
    // the blink time is back before WebKit sees the key.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key), rest);
    g_signal_connect(view, "button-press-event", G_CALLBACK(on_key), rest);
    g_signal_connect(view, "touch-event", G_CALLBACK(on_key), rest);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), rest);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), rest);
    g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), rest);
    arm(*rest);
}

}  // namespace kestrova::shell
