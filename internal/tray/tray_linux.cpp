// The tray icon as an Ayatana AppIndicator with a GTK menu, and the close
// hook on the main window. Everything but the check mark's store lives on
// the GTK main thread.
#include "tray/tray.h"

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

#include "util/log.h"

#ifdef VELMORA_HAVE_GTK
#include <gtk/gtk.h>
#endif
#ifdef VELMORA_HAVE_APPINDICATOR
#include <libayatana-appindicator/app-indicator.h>
#endif

namespace tray {

namespace {

std::atomic<bool> floatChecked{false};

}  // namespace

bool FloatChecked() { return floatChecked.load(); }

#ifdef VELMORA_HAVE_GTK

namespace {

struct State {
  Options opts;
  GtkWidget* menu = nullptr;
  GtkWidget* floatItem = nullptr;
  bool syncing = false;  // set while the check mark is set from code
#ifdef VELMORA_HAVE_APPINDICATOR
  AppIndicator* indicator = nullptr;
  GDBusConnection* bus = nullptr;  // held while the indicator lives
#endif
};

State* state = nullptr;  // main thread only

void syncCheck() {
  if (!state || !state->floatItem) return;
  state->syncing = true;
  gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(state->floatItem), floatChecked.load());
  state->syncing = false;
}

void showMain() {
  if (state && state->opts.OnShow) state->opts.OnShow();
}

void activate(int id) {
  if (!state) return;
  // Copies: an action may remove the tray (and with it the options).
  auto onFloat = state->opts.OnFloatAction;
  auto onExit = state->opts.OnExit;
  switch (id) {
    case 1001:
      showMain();
      break;
    case 1003:
      if (onFloat) onFloat("open");
      break;
    case 1004:
      if (onFloat) onFloat("session");
      break;
    case 1005:
      if (onFloat) onFloat("permanent");
      break;
    case 1002:
      Remove();
      if (onExit) {
        onExit();
      } else {
        util::LogLine("[tray] 退出");
        ::_exit(0);
      }
      return;
    default:
      return;
  }
  // A click toggles the check item by itself; the mark shows the widget's
  // state, not the click.
  syncCheck();
}

void onItemActivate(GtkMenuItem* item, gpointer data) {
  if (state && state->syncing && GTK_WIDGET(item) == state->floatItem) return;
  activate(static_cast<int>(reinterpret_cast<intptr_t>(data)));
}

GtkWidget* buildMenu() {
  GtkWidget* menu = gtk_menu_new();
  for (const auto& it : kMenu) {
    GtkWidget* w;
    if (it.id == 0) {
      w = gtk_separator_menu_item_new();
    } else if (it.id == 1003) {
      w = gtk_check_menu_item_new_with_label(it.text);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), floatChecked.load());
      state->floatItem = w;
    } else {
      w = gtk_menu_item_new_with_label(it.text);
    }
    if (it.id != 0)
      g_signal_connect(w, "activate", G_CALLBACK(onItemActivate), reinterpret_cast<gpointer>(static_cast<intptr_t>(it.id)));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
  }
  gtk_widget_show_all(menu);
  return menu;
}

gboolean runQueued(gpointer data) {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(data));
  try {
    (*fn)();
  } catch (const std::exception& e) {
    util::LogLine(std::string("[tray] ") + e.what());
  }
  return G_SOURCE_REMOVE;
}

struct CloseHook {
  std::function<CloseChoice()> onClose;
};

gboolean onDelete(GtkWidget* w, GdkEvent*, gpointer data) {
  auto* hook = static_cast<CloseHook*>(data);
  CloseChoice choice = CloseChoice::Close;
  try {
    choice = hook->onClose();
  } catch (const std::exception& e) {
    util::LogLine(std::string("[tray] ") + e.what());
  }
  switch (choice) {
    case CloseChoice::Hide:
      gtk_widget_hide(w);
      return TRUE;  // the request ends here
    case CloseChoice::Minimise:
      gtk_window_iconify(GTK_WINDOW(w));
      return TRUE;
    case CloseChoice::Close:
      break;
  }
  return FALSE;  // GTK destroys the window
}

// One property of the watcher, or none when it cannot be read.
GVariant* watcherProperty(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                            "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", name),
                                            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

void freeHook(gpointer data, GClosure*) { delete static_cast<CloseHook*>(data); }

}  // namespace

void Start(Options opts) {
  Remove();
  floatChecked.store(opts.FloatChecked);
  state = new State;
  state->opts = std::move(opts);
  state->menu = buildMenu();
  g_object_ref_sink(state->menu);
#ifdef VELMORA_HAVE_APPINDICATOR
  // The session bus is taken here, at once and whole, before the indicator
  // asks for it without waiting: on a busy machine the indicator's own
  // request at times came back without a connection (GLib then warns
  // "g_dbus_proxy_new: assertion … failed" and no icon is ever shown). With
  // the bus's one shared connection made, the indicator is handed that.
  GError* busErr = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &busErr);
  if (!bus) {
    util::LogLine(std::string("[tray] 无法连接会话总线，不显示托盘图标：") + (busErr ? busErr->message : ""));
    if (busErr) g_error_free(busErr);
    return;
  }
  state->bus = bus;
  const std::string& icon = state->opts.IconPath;
  state->indicator = app_indicator_new("velmora-launcher", icon.empty() ? "application-x-executable" : icon.c_str(),
                                       APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!state->indicator) {
    util::LogLine("[tray] 创建托盘图标失败");
    return;
  }
  app_indicator_set_title(state->indicator, TipText(state->opts.Title).c_str());
  app_indicator_set_menu(state->indicator, GTK_MENU(state->menu));
  // Indicators give a plain click to the menu; the secondary (middle) click
  // is the nearest thing to a click that brings the window back.
  GList* children = gtk_container_get_children(GTK_CONTAINER(state->menu));
  if (children) app_indicator_set_secondary_activate_target(state->indicator, GTK_WIDGET(children->data));
  g_list_free(children);
  app_indicator_set_status(state->indicator, APP_INDICATOR_STATUS_ACTIVE);
#else
  util::LogLine("[tray] 本版本没有托盘图标支持");
#endif
}

void Remove() {
  if (!state) return;
  State* s = state;
  state = nullptr;
#ifdef VELMORA_HAVE_APPINDICATOR
  if (s->indicator) {
    app_indicator_set_status(s->indicator, APP_INDICATOR_STATUS_PASSIVE);
    g_object_unref(s->indicator);
  }
  if (s->bus) g_object_unref(s->bus);
#endif
  if (s->menu) {
    gtk_widget_destroy(s->menu);
    g_object_unref(s->menu);
  }
  delete s;
}

void Stop() { Remove(); }

bool Running() {
#ifdef VELMORA_HAVE_APPINDICATOR
  return state != nullptr && state->indicator != nullptr;
#else
  return false;
#endif
}

void SetFloatChecked(bool on) {
  floatChecked.store(on);
  RunOnMain(syncCheck);
}

bool HostPresent() {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    if (err) g_error_free(err);
    return false;
  }
  bool owned = false;
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                            "NameHasOwner", g_variant_new("(s)", "org.kde.StatusNotifierWatcher"),
                                            G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr);
  if (r) {
    gboolean has = FALSE;
    g_variant_get(r, "(b)", &has);
    owned = has;
    g_variant_unref(r);
  }
  bool present = owned;
  // A watcher that says no panel shows its items counts as none; one that
  // does not answer the question is taken at its word of owning the name.
  if (owned) {
    if (GVariant* host = watcherProperty(bus, "IsStatusNotifierHostRegistered")) {
      if (g_variant_is_of_type(host, G_VARIANT_TYPE_BOOLEAN)) present = g_variant_get_boolean(host);
      g_variant_unref(host);
    }
  }
  g_object_unref(bus);
  return present;
}

void HookClose(GtkWindow* w, std::function<CloseChoice()> onClose) {
  if (!w || !onClose) return;
  auto* hook = new CloseHook{std::move(onClose)};
  g_signal_connect_data(w, "delete-event", G_CALLBACK(onDelete), hook, freeHook, GConnectFlags(0));
}

void ShowWindow(GtkWindow* w) {
  if (!w) return;
  gtk_window_deiconify(w);
  gtk_widget_show(GTK_WIDGET(w));
  gtk_window_present(w);
}

bool AskClose(GtkWindow* owner, const std::string& title, const std::string& text) {
  GtkWidget* dlg = gtk_message_dialog_new(owner, GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                          GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", text.c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(dlg), "是(_Y)", GTK_RESPONSE_YES, "否(_N)", GTK_RESPONSE_NO, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_YES);
  gtk_window_set_title(GTK_WINDOW(dlg), title.c_str());
  gtk_window_set_deletable(GTK_WINDOW(dlg), FALSE);
  if (owner) gtk_window_set_position(GTK_WINDOW(dlg), GTK_WIN_POS_CENTER_ON_PARENT);
  // The question has two answers only: closing the box or pressing Escape
  // asks again rather than picking one.
  int r;
  do {
    r = gtk_dialog_run(GTK_DIALOG(dlg));
  } while (r != GTK_RESPONSE_YES && r != GTK_RESPONSE_NO);
  gtk_widget_destroy(dlg);
  return r == GTK_RESPONSE_YES;
}

void RunOnMain(std::function<void()> fn) {
  if (!fn) return;
  g_idle_add(runQueued, new std::function<void()>(std::move(fn)));
}

#else  // no GTK: nothing to show

void Start(Options opts) {
  floatChecked.store(opts.FloatChecked);
  util::LogLine("[tray] 本版本没有托盘图标支持");
}
void Remove() {}
void Stop() {}
bool Running() { return false; }
void SetFloatChecked(bool on) { floatChecked.store(on); }
void HookClose(GtkWindow*, std::function<CloseChoice()>) {}
bool HostPresent() { return false; }
void ShowWindow(GtkWindow*) {}
bool AskClose(GtkWindow*, const std::string&, const std::string&) { return false; }
void RunOnMain(std::function<void()> fn) {
  if (fn) fn();
}

#endif

}  // namespace tray
