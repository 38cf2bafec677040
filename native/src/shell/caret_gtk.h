// The text caret of the page, still after a pause, as in GTK's own fields.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace kestrova::shell {

// WebKit blinks the caret of a focused field for as long as the field has
// the focus; each blink costs a picture. GTK's own fields stop blinking
// gtk-cursor-blink-timeout seconds after the last key or button press, with
// the caret shown. This gives the page the same: after that pause (only
// while `window` is the active window) the blink time is set so long that
// WebKit does not blink again, and the caret is placed anew, which shows
// it. The next key or button press on the window, or the window losing the
// focus, puts the user's blink time back. Nothing happens when the user's
// settings turn blinking off, or while the desktop says a screen reader
// runs (org.a11y.Status.ScreenReaderEnabled). Main thread only; the state
// lives as long as `window`.
void rest_caret_after_pause(GtkWidget* window, WebKitWebView* view);

}  // namespace kestrova::shell
