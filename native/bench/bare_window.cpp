// The yardstick of the window benchmarks: a bare GTK 3 + WebKitGTK window of
// the tracker's size that renders exactly as the tracker's does (the same
// rendering policy, shell/rendering_gtk.h) and otherwise keeps WebKit's
// defaults, showing a tiny page (a heading, two fields and a button).
// Nothing else: no profile, no scheme, no bridge. Runs until its window is closed or it gets SIGTERM. With
// --focused-field the e-mail field has the keyboard focus (and its blinking
// caret), as the tracker's sign-in form has.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <string_view>

#include "shell/rendering_gtk.h"

namespace {

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bare</title>
<style>body{margin:0;background:#000;color:#fff;font-family:sans-serif;display:grid;place-items:center;height:100vh}
form{width:300px;display:grid;gap:10px}input,button{font:inherit;padding:8px;border-radius:8px;border:1px solid #444}
button{background:#fff;color:#000}</style></head>
<body><form><h1>Sign in</h1><input placeholder="E-mail"%s><input type="password" placeholder="Password"><button>Sign In</button></form></body></html>)";

gboolean quit_on_signal(gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

}  // namespace

int main(int argc, char** argv) {
    gtk_init(&argc, &argv);
    const bool focused = argc > 1 && std::string_view(argv[1]) == "--focused-field";
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), "Bare");
    gtk_window_set_default_size(GTK_WINDOW(window), 380, 620);
    GtkWidget* view = webkit_web_view_new();
    kestrova::shell::apply_rendering_policy(webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view)));
    gtk_container_add(GTK_CONTAINER(window), view);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    g_unix_signal_add(SIGTERM, quit_on_signal, nullptr);
    gtk_widget_show_all(window);
    gchar* page = g_strdup_printf(kPage, focused ? " autofocus" : "");
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page, "about:blank");
    g_free(page);
    gtk_main();
    return 0;
}
