// The widget's window: an undecorated GTK toplevel with rounded corners in the
// lower right corner of the work area, kept off the task bar and the pager,
// painted by the widget, dragged with the left button when movable, with
// its menu on the right button. The GTK main loop is the window's thread;
// the polling and clock threads reach it only through g_idle_add.
#include <clocale>
#include <cstdlib>
#include <memory>
#include <string>

#include "floatwin/floatwin.h"
#include "floatwin/widget.h"
#include "util/desktop.h"

#ifdef VELMORA_FLOATWIN_GTK
#include <gtk/gtk.h>
#endif

namespace floatwin {

#ifdef VELMORA_FLOATWIN_GTK

namespace {

constexpr const char* kTitle = "柚岚启动器 · 悬浮窗";

// The window of the process; touched on the GTK thread only.
struct Window {
  std::shared_ptr<gdiWidget> widget;
  GtkWidget* window = nullptr;
  GtkWidget* area = nullptr;
};
Window* win = nullptr;

gboolean redrawIdle(gpointer) {
  if (win && win->area) gtk_widget_queue_draw(win->area);
  return G_SOURCE_REMOVE;
}

gboolean closeIdle(gpointer) {
  if (win && win->window) gtk_widget_destroy(win->window);
  return G_SOURCE_REMOVE;
}

// From any thread.
void postClose() { g_idle_add(closeIdle, nullptr); }

void onDestroy(GtkWidget*, gpointer) {
  win->window = nullptr;
  win->area = nullptr;
  gtk_main_quit();
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  win->widget->paint(cr);
  return TRUE;
}

// The window's outline: a 300 by 112 rectangle whose corners are quarter
// ellipses of 14 by 14 pixels.
cairo_region_t* roundedRegion() {
  cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A1, kWidth, kHeight);
  cairo_t* cr = cairo_create(mask);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  const double r = 7;
  cairo_new_sub_path(cr);
  cairo_arc(cr, kWidth - r, r, r, -G_PI / 2, 0);
  cairo_arc(cr, kWidth - r, kHeight - r, r, 0, G_PI / 2);
  cairo_arc(cr, r, kHeight - r, r, G_PI / 2, G_PI);
  cairo_arc(cr, r, r, r, G_PI, 3 * G_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_region_t* region = gdk_cairo_region_create_from_surface(mask);
  cairo_surface_destroy(mask);
  return region;
}

void onItem(GtkMenuItem* item, gpointer menu) {
  int id = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(item), "velmora-choice"));
  auto* pinned = static_cast<std::string*>(g_object_get_data(G_OBJECT(menu), "velmora-pinned"));
  win->widget->choose(id, pinned ? *pinned : std::string(), postClose);
}

gboolean destroyMenuIdle(gpointer menu) {
  gtk_widget_destroy(GTK_WIDGET(menu));
  return G_SOURCE_REMOVE;
}

// The item's activate signal comes after the menu has been deactivated, so
// the menu goes away only once the main loop is idle again.
void onMenuDone(GtkMenuShell* menu, gpointer) { g_idle_add(destroyMenuIdle, menu); }

void menu(const GdkEvent* ev) {
  std::string pinnedID, pinnedName;
  {
    std::lock_guard lk(win->widget->mu);
    pinnedID = win->widget->data.pinnedID;
    pinnedName = win->widget->data.pinnedName;
  }
  GtkWidget* m = gtk_menu_new();
  g_object_set_data_full(G_OBJECT(m), "velmora-pinned", new std::string(pinnedID),
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  for (const MenuItem& it : menuItems(pinnedID, pinnedName)) {
    GtkWidget* item = nullptr;
    if (it.id == 0) {
      item = gtk_separator_menu_item_new();
    } else {
      item = gtk_menu_item_new_with_label(it.text.c_str());
      g_object_set_data(G_OBJECT(item), "velmora-choice", GINT_TO_POINTER(it.id));
      gtk_widget_set_sensitive(item, it.enabled);
      g_signal_connect(item, "activate", G_CALLBACK(onItem), m);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(m), item);
  }
  gtk_widget_show_all(m);
  gtk_menu_attach_to_widget(GTK_MENU(m), win->window, nullptr);
  g_signal_connect(m, "deactivate", G_CALLBACK(onMenuDone), nullptr);
  gtk_menu_popup_at_pointer(GTK_MENU(m), ev);
}

gboolean onPress(GtkWidget*, GdkEventButton* ev, gpointer) {
  if (ev->type == GDK_BUTTON_PRESS && ev->button == GDK_BUTTON_PRIMARY && win->widget->movable)
    gtk_window_begin_move_drag(GTK_WINDOW(win->window), static_cast<gint>(ev->button), static_cast<gint>(ev->x_root),
                               static_cast<gint>(ev->y_root), ev->time);
  return TRUE;
}

gboolean onRelease(GtkWidget*, GdkEventButton* ev, gpointer) {
  if (ev->button == GDK_BUTTON_SECONDARY) menu(reinterpret_cast<const GdkEvent*>(ev));
  return TRUE;
}

// Lower right corner of the primary monitor's work area, 18 pixels from its
// right and bottom edges; 0 on an axis whose edge is too close. Once, at
// start: a dragged position is not remembered.
void place(GtkWindow* w, bool top) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* mon = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!mon && display && gdk_display_get_n_monitors(display) > 0) mon = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, 0, 0};
  if (mon) gdk_monitor_get_workarea(mon, &area);
  int right = area.x + area.width, bottom = area.y + area.height;
  int x = right < 318 ? 0 : right - 318;
  int y = bottom < 130 ? 0 : bottom - 130;
  gtk_window_set_keep_above(w, top);
  gtk_window_move(w, x, y);
  gtk_window_resize(w, kWidth, kHeight);
}

}  // namespace

void RunWidget(int port, bool top, bool movable, int parent) {
  if (port <= 0) return;
  auto widget = std::make_shared<gdiWidget>(port, top, movable);
  if (!util::HaveDisplay()) return;
  // Numbers are formatted without the locale; only character handling and
  // messages follow the user's (input methods need the former).
  gtk_disable_setlocale();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  if (!gtk_init_check(nullptr, nullptr)) return;

  static Window window;
  window.widget = widget;
  win = &window;

  GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w) return;
  window.window = w;
  GtkWindow* gw = GTK_WINDOW(w);
  gtk_window_set_title(gw, kTitle);
  gtk_window_set_decorated(gw, FALSE);
  gtk_window_set_resizable(gw, FALSE);
  gtk_window_set_default_size(gw, kWidth, kHeight);
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  gtk_window_set_type_hint(gw, GDK_WINDOW_TYPE_HINT_UTILITY);
  gtk_window_set_focus_on_map(gw, FALSE);

  GtkWidget* area = gtk_drawing_area_new();
  window.area = area;
  gtk_widget_set_size_request(area, kWidth, kHeight);
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(area, "draw", G_CALLBACK(onDraw), nullptr);
  g_signal_connect(area, "button-press-event", G_CALLBACK(onPress), nullptr);
  g_signal_connect(area, "button-release-event", G_CALLBACK(onRelease), nullptr);
  gtk_container_add(GTK_CONTAINER(w), area);
  g_signal_connect(w, "destroy", G_CALLBACK(onDestroy), nullptr);

  cairo_region_t* shape = roundedRegion();
  gtk_widget_shape_combine_region(w, shape);
  gtk_widget_input_shape_combine_region(w, shape);
  cairo_region_destroy(shape);

  place(gw, top);
  gtk_widget_show_all(w);

  widget->refresh = [] { g_idle_add(redrawIdle, nullptr); };
  startThreads(widget, parent, postClose);

  gtk_main();
  win = nullptr;
}

#else

void RunWidget(int, bool, bool, int) {}

#endif

}  // namespace floatwin
