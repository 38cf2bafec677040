// Test helper for the Wayland platform tests: opens one GTK window on the
// session's compositor with the given application id and title, prints
// "ready" once the compositor has mapped it, and stays until its standard
// input closes. Each line read from standard input becomes the window's
// title.
//   wayland_window APP_ID TITLE
#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>

namespace {

gboolean on_stdin(GIOChannel* in, GIOCondition, gpointer window) {
    gchar* line = nullptr;
    gsize length = 0, end = 0;
    if (g_io_channel_read_line(in, &line, &length, &end, nullptr) != G_IO_STATUS_NORMAL) {
        g_free(line);
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }
    line[end] = '\0';
    gtk_window_set_title(GTK_WINDOW(window), line);
    g_free(line);
    return G_SOURCE_CONTINUE;
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
    return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wayland_window APP_ID TITLE\n");
        return 2;
    }
    // GTK gives the window its program name as the Wayland app_id.
    g_set_prgname(argv[1]);
    gdk_set_allowed_backends("wayland");
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window), argv[2]);
    gtk_window_set_default_size(GTK_WINDOW(window), 320, 200);
    g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
    GIOChannel* in = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(in, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, window);
    gtk_widget_show_all(window);
    gtk_main();
    g_io_channel_unref(in);
    return 0;
}
