// The program's icon, drawn with cairo at whatever size is asked: a teal
// tile with a pomelo cut open and two strands of mist below it. The window
// gets it at the usual icon sizes; the tray gets it as a PNG file.
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/window.h"

#ifdef VELMORA_HAVE_WEBKIT
#include <gtk/gtk.h>

#include <cmath>
#endif

namespace app {

#ifdef VELMORA_HAVE_WEBKIT

namespace {

void roundedRect(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Draws in a unit square (the caller scales).
void drawIcon(cairo_t* cr) {
  // Tile.
  roundedRect(cr, 0.04, 0.04, 0.92, 0.92, 0.22);
  cairo_pattern_t* bg = cairo_pattern_create_linear(0, 0, 1, 1);
  cairo_pattern_add_color_stop_rgb(bg, 0, 0.24, 0.78, 0.66);
  cairo_pattern_add_color_stop_rgb(bg, 1, 0.12, 0.42, 0.53);
  cairo_set_source(cr, bg);
  cairo_fill(cr);
  cairo_pattern_destroy(bg);

  // Leaf.
  cairo_save(cr);
  cairo_translate(cr, 0.58, 0.24);
  cairo_rotate(cr, -0.6);
  cairo_scale(cr, 0.12, 0.055);
  cairo_arc(cr, 0, 0, 1, 0, 2 * M_PI);
  cairo_restore(cr);
  cairo_set_source_rgb(cr, 0.55, 0.89, 0.42);
  cairo_fill(cr);

  // Fruit: rind, flesh, and the segments.
  const double cx = 0.5, cy = 0.52;
  cairo_arc(cr, cx, cy, 0.27, 0, 2 * M_PI);
  cairo_set_source_rgb(cr, 0.96, 0.77, 0.26);
  cairo_fill(cr);
  cairo_pattern_t* flesh = cairo_pattern_create_radial(cx - 0.05, cy - 0.06, 0.02, cx, cy, 0.23);
  cairo_pattern_add_color_stop_rgb(flesh, 0, 1.0, 0.96, 0.74);
  cairo_pattern_add_color_stop_rgb(flesh, 1, 0.99, 0.86, 0.45);
  cairo_arc(cr, cx, cy, 0.225, 0, 2 * M_PI);
  cairo_set_source(cr, flesh);
  cairo_fill(cr);
  cairo_pattern_destroy(flesh);
  cairo_set_source_rgba(cr, 0.96, 0.72, 0.22, 0.9);
  cairo_set_line_width(cr, 0.016);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (int i = 0; i < 8; ++i) {
    double a = i * M_PI / 4 + M_PI / 8;
    cairo_move_to(cr, cx + 0.03 * std::cos(a), cy + 0.03 * std::sin(a));
    cairo_line_to(cr, cx + 0.2 * std::cos(a), cy + 0.2 * std::sin(a));
  }
  cairo_stroke(cr);

  // Mist.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.7);
  cairo_set_line_width(cr, 0.04);
  cairo_move_to(cr, 0.16, 0.82);
  cairo_curve_to(cr, 0.32, 0.76, 0.46, 0.88, 0.62, 0.82);
  cairo_curve_to(cr, 0.72, 0.78, 0.78, 0.8, 0.84, 0.78);
  cairo_stroke(cr);
  cairo_set_source_rgba(cr, 1, 1, 1, 0.45);
  cairo_set_line_width(cr, 0.03);
  cairo_move_to(cr, 0.26, 0.9);
  cairo_curve_to(cr, 0.4, 0.86, 0.52, 0.93, 0.7, 0.89);
  cairo_stroke(cr);
}

cairo_surface_t* iconSurface(int size) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
  cairo_t* cr = cairo_create(s);
  cairo_scale(cr, size, size);
  drawIcon(cr);
  cairo_destroy(cr);
  cairo_surface_flush(s);
  return s;
}

}  // namespace

void setWindowIcon(GtkWindow* w) {
  if (!w) return;
  GList* list = nullptr;
  for (int size : {16, 24, 32, 48, 64, 128, 256}) {
    cairo_surface_t* s = iconSurface(size);
    GdkPixbuf* pb = gdk_pixbuf_get_from_surface(s, 0, 0, size, size);
    cairo_surface_destroy(s);
    if (pb) list = g_list_append(list, pb);
  }
  if (list) gtk_window_set_icon_list(w, list);
  g_list_free_full(list, g_object_unref);
}

std::string writeAppIcon(const std::string& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  std::string path = (std::filesystem::path(dir) / "velmora-launcher.png").string();
  // Written beside and renamed over, so a reader never sees half a file.
  std::string tmp = path + ".tmp-" + std::to_string(::getpid());
  cairo_surface_t* s = iconSurface(64);
  bool ok = cairo_surface_write_to_png(s, tmp.c_str()) == CAIRO_STATUS_SUCCESS;
  cairo_surface_destroy(s);
  if (ok) std::filesystem::rename(tmp, path, ec);
  if (!ok || ec) {
    std::filesystem::remove(tmp, ec);
    return {};
  }
  return path;
}

#else

void setWindowIcon(GtkWindow*) {}
std::string writeAppIcon(const std::string&) { return {}; }

#endif

}  // namespace app
