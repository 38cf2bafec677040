// Test clients for the Wayland platform tests: GTK windows on the session's
// compositor (scripts/with-wayland runs a headless sway), drawn in known
// colours, and the compositor's own view of them through swaymsg.
#pragma once

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

namespace kestrova::testing {

struct Rgb {
    int r, g, b;
};

// Runs the default main context for `ms` milliseconds, so that the
// compositor's configure, frame and focus events are handled.
inline void pump(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Runs the main context until `done()` holds or `ms` milliseconds passed.
template <typename Done>
bool pump_until(Done done, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Output of a shell command (swaymsg, grim), or throws.
inline std::string run_command(const std::string& command) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) throw std::runtime_error("cannot run " + command);
    std::string out;
    std::array<char, 4096> buffer;
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) > 0)
        out.append(buffer.data(), n);
    return out;
}

// A full-screen window of this process, its area split into a 2 x 2 grid of
// known colours (top-left, top-right, bottom-left, bottom-right).
class ColourGrid {
  public:
    static constexpr Rgb kColours[4] = {
        {200, 30, 30}, {30, 180, 40}, {40, 50, 220}, {240, 240, 60}};

    ColourGrid() {
        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        gtk_window_set_title(GTK_WINDOW(window_), "colour grid");
        gtk_widget_set_app_paintable(window_, TRUE);
        g_signal_connect(window_, "draw", G_CALLBACK(on_draw), this);
        gtk_window_fullscreen(GTK_WINDOW(window_));
        gtk_widget_show_all(window_);
        if (!pump_until([this] { return drawn_ >= 1 && width_ >= 1000; }, 10'000)) {
            throw std::runtime_error("the colour grid was never drawn full screen");
        }
        // Let the compositor put the last frame on its output.
        pump(400);
    }
    ~ColourGrid() {
        gtk_widget_destroy(window_);
        pump(100);
    }
    ColourGrid(const ColourGrid&) = delete;
    ColourGrid& operator=(const ColourGrid&) = delete;

    // The colour drawn at (x, y) of a width x height screen.
    static Rgb colour_at(int x, int y, int width, int height) {
        return kColours[(y * 2 / height) * 2 + (x * 2 / width)];
    }

  private:
    static gboolean on_draw(GtkWidget* widget, cairo_t* cr, gpointer data) {
        auto* self = static_cast<ColourGrid*>(data);
        const int w = gtk_widget_get_allocated_width(widget);
        const int h = gtk_widget_get_allocated_height(widget);
        for (int i = 0; i < 4; ++i) {
            const Rgb c = kColours[i];
            cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
            cairo_rectangle(cr, (i % 2) * w / 2, (i / 2) * h / 2, w / 2 + 1, h / 2 + 1);
            cairo_fill(cr);
        }
        self->width_ = w;
        ++self->drawn_;
        return TRUE;
    }

    GtkWidget* window_ = nullptr;
    int drawn_ = 0;
    int width_ = 0;
};

}  // namespace kestrova::testing
