// The main window: GTK 3 without decorations, a WebKitGTK 4.1 web view of
// the interface, and the six window functions the page calls (injected by a
// user script, answered through a script-message handler on the main thread).
#include "app/window.h"

#include <atomic>
#include <clocale>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app.h"
#include "util/desktop.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/proc.h"

#ifdef VELMORA_HAVE_WEBKIT
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#endif

namespace app {

namespace fs = std::filesystem;

std::string webViewDataDir() {
  auto exe = util::ExecutablePath();
  std::string name = exe ? fs::path(*exe).filename().string() : std::string("velmora-launcher");
  return (fs::path(util::RoamingBase()) / name).string();
}


#ifdef VELMORA_HAVE_WEBKIT

namespace {

// The one main window of the process.
struct MainWindow {
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  std::string origin;  // the page origin the window functions answer
  int minWidth = 0, minHeight = 0;
  int shapedWidth = -1, shapedHeight = -1;  // the size the corner shape was made for (-1: none)
};

MainWindow mainWin;

// Whether the main loop runs (read by request threads).
std::atomic<bool> loopRunning{false};

bool isMain(GtkWindow* w) { return w && w == mainWin.window; }

bool isMaximized(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  if (!g) return false;
  auto st = gdk_window_get_state(g);
  return (st & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) != 0;
}

// ---- rounded corners ----

constexpr int kCornerDiameter = 18;

// A rounded rectangle of w by h with corner ellipses of kCornerDiameter, as
// rows of full width inset at the corners.
cairo_region_t* roundedRegion(int w, int h) {
  cairo_region_t* r = cairo_region_create();
  const double rad = kCornerDiameter / 2.0;
  int rows = std::min<int>(static_cast<int>(rad), h / 2);
  for (int y = 0; y < rows; ++y) {
    double dy = rad - (y + 0.5);
    int inset = static_cast<int>(std::lround(rad - std::sqrt(std::max(0.0, rad * rad - dy * dy))));
    if (w - 2 * inset <= 0) continue;
    cairo_rectangle_int_t top{inset, y, w - 2 * inset, 1};
    cairo_rectangle_int_t bottom{inset, h - 1 - y, w - 2 * inset, 1};
    cairo_region_union_rectangle(r, &top);
    cairo_region_union_rectangle(r, &bottom);
  }
  if (h - 2 * rows > 0) {
    cairo_rectangle_int_t mid{0, rows, w, h - 2 * rows};
    cairo_region_union_rectangle(r, &mid);
  }
  return r;
}

// Rounded window shape, none while maximised. Only X11 has window shapes; on
// Wayland the corners stay square.
void applyRounded(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  if (!g) return;
#ifdef GDK_WINDOWING_X11
  if (!GDK_IS_X11_WINDOW(g)) return;
#else
  return;
#endif
  if (isMaximized(w)) {
    if (mainWin.shapedWidth != -1) gtk_widget_shape_combine_region(GTK_WIDGET(w), nullptr);
    mainWin.shapedWidth = mainWin.shapedHeight = -1;
    return;
  }
  int width = gdk_window_get_width(g), height = gdk_window_get_height(g);
  if (width < 1 || height < 1) return;
  if (width == mainWin.shapedWidth && height == mainWin.shapedHeight) return;
  cairo_region_t* r = roundedRegion(width, height);
  gtk_widget_shape_combine_region(GTK_WIDGET(w), r);
  cairo_region_destroy(r);
  mainWin.shapedWidth = width;
  mainWin.shapedHeight = height;
}

gboolean onConfigure(GtkWidget* w, GdkEventConfigure*, gpointer) {
  applyRounded(GTK_WINDOW(w));
  return FALSE;
}

gboolean onWindowState(GtkWidget* w, GdkEventWindowState*, gpointer) {
  applyRounded(GTK_WINDOW(w));
  return FALSE;
}

void onRealize(GtkWidget* w, gpointer) { applyRounded(GTK_WINDOW(w)); }

// ---- caption and minimum size ----

void stripCaption(GtkWindow* w) {
  bool before = gtk_window_get_decorated(w);
  gtk_window_set_decorated(w, FALSE);
  util::Logf("[win] 自绘标题栏: decorated {} -> {}", before ? 1 : 0, gtk_window_get_decorated(w) ? 1 : 0);
}

void installMinSize(GtkWindow* w) {
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  if (width < 1 || height < 1) return;
  mainWin.minWidth = width;
  mainWin.minHeight = height;
  GdkGeometry geo{};
  geo.min_width = width;
  geo.min_height = height;
  gtk_window_set_geometry_hints(w, nullptr, &geo, GDK_HINT_MIN_SIZE);
  util::Logf("[win] 窗口最小尺寸: {} x {}", width, height);
}

// ---- the window functions ----

// The six functions on the page's global object; each returns a promise.
constexpr const char* kBindScript = R"JS((() => {
  const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.velmoraWin;
  if (!h) return;
  const ops = {velmoraWinMin: "min", velmoraWinMax: "max", velmoraWinState: "state",
               velmoraWinClose: "close", velmoraWinDrag: "drag", velmoraWinMove: "move"};
  for (const [name, op] of Object.entries(ops)) {
    Object.defineProperty(window, name, {value: () => h.postMessage(op), writable: false, configurable: false});
  }
})();)JS";

// Whether uri belongs to the origin the window functions serve.
bool sameOrigin(std::string_view uri, std::string_view origin) {
  if (origin.empty() || uri.substr(0, origin.size()) != origin) return false;
  return uri.size() == origin.size() || uri[origin.size()] == '/' || uri[origin.size()] == '?' ||
         uri[origin.size()] == '#';
}

gboolean closeLater(gpointer data) {
  auto* w = static_cast<GtkWindow*>(data);
  if (isMain(w)) gtk_window_close(w);
  return G_SOURCE_REMOVE;
}

// Hands the window to the window manager's move: with the mouse (button 1,
// held since the press on the title bar) or, for button 0, the keyboard move.
void beginMove(GtkWindow* w, int button) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkDevice* ptr = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int x = 0, y = 0;
  if (ptr) gdk_device_get_position(ptr, nullptr, &x, &y);
  // GDK releases the pointer grab the press started before the move begins.
  gtk_window_begin_move_drag(w, button, x, y, GDK_CURRENT_TIME);
}

gboolean onWinMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  JSCContext* ctx = jsc_value_get_context(value);
  GtkWindow* w = mainWin.window;
  const char* uri = mainWin.view ? webkit_web_view_get_uri(mainWin.view) : nullptr;
  if (!w || !uri || !sameOrigin(uri, mainWin.origin) || !jsc_value_is_string(value)) {
    webkit_script_message_reply_return_error_message(reply, "not available");
    return TRUE;
  }
  char* raw = jsc_value_to_string(value);
  std::string op = raw ? raw : "";
  g_free(raw);
  JSCValue* result = nullptr;
  if (op == "min") {
    gtk_window_iconify(w);
  } else if (op == "max") {
    bool wasMax = isMaximized(w);
    if (wasMax)
      gtk_window_unmaximize(w);
    else
      gtk_window_maximize(w);
    result = jsc_value_new_boolean(ctx, !wasMax);
  } else if (op == "state") {
    result = jsc_value_new_boolean(ctx, isMaximized(w));
  } else if (op == "close") {
    g_idle_add(closeLater, w);
  } else if (op == "drag") {
    beginMove(w, 1);
  } else if (op == "move") {
    beginMove(w, 0);
  } else {
    webkit_script_message_reply_return_error_message(reply, "unknown window function");
    return TRUE;
  }
  if (!result) result = jsc_value_new_undefined(ctx);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(result);
  return TRUE;
}

gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
  return TRUE;  // no default context menu
}

gboolean onPermission(WebKitWebView*, WebKitPermissionRequest* req, gpointer) {
  // The page may read the clipboard; every other request gets the default
  // answer (refused).
  if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(req)) {
    webkit_permission_request_allow(req);
    return TRUE;
  }
  return FALSE;
}

void onDestroy(GtkWidget* w, gpointer) {
  if (GTK_WINDOW(w) == mainWin.window) {
    mainWin.window = nullptr;
    mainWin.view = nullptr;
  }
  if (gtk_main_level() > 0) gtk_main_quit();
}

}  // namespace

// The page's background in its default (dark) look (app.css, --bg).
constexpr const char* kBackground = "#171216";

GtkWindow* createWindow(const std::string& title, int width, int height) {
  if (!util::HaveDisplay()) return nullptr;
  // The server's threads already run: GTK must not switch the process's
  // number format under them. Only character handling and messages follow
  // the user's locale (input methods need the former).
  gtk_disable_setlocale();
  std::setlocale(LC_CTYPE, "");
  std::setlocale(LC_MESSAGES, "");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;

  std::string dir = webViewDataDir();
  g_mkdir_with_parents(dir.c_str(), 0700);
  std::string cache = dir + "/cache";
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", dir.c_str(),
                                                                   "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  if (!ctx) return nullptr;
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ctx);
  g_object_unref(ucm);
  if (!view) return nullptr;

  WebKitSettings* s = webkit_web_view_get_settings(WEBKIT_WEB_VIEW(view));
  // The page is drawn without the GL compositor: its web process reaches
  // its first paint without setting up the GL driver first (about half a
  // second of a start on a software driver) and costs less at rest. WebGL
  // (the skin page's 3D figure) still has its context.
  webkit_settings_set_hardware_acceleration_policy(s, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_developer_extras(s, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(s, TRUE);
  // Until the page paints, the window and the view show the look's default
  // background, not a light window that turns white and then dark.
  GdkRGBA background{};
  if (gdk_rgba_parse(&background, kBackground)) webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(view), &background);
  g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(onPermission), nullptr);

  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(win), width, height);
  gtk_window_set_position(GTK_WINDOW(win), GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(win), view);
  g_signal_connect(win, "destroy", G_CALLBACK(onDestroy), nullptr);
  GtkCssProvider* css = gtk_css_provider_new();
  const std::string rule = std::string("window { background-color: ") + kBackground + "; }";
  if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
    gtk_style_context_add_provider(gtk_widget_get_style_context(win), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(css);

  mainWin = MainWindow{};
  mainWin.window = GTK_WINDOW(win);
  mainWin.view = WEBKIT_WEB_VIEW(view);
  return mainWin.window;
}

void bindWindowControls(GtkWindow* w) {
  if (!isMain(w) || !mainWin.view) return;
  stripCaption(w);
  installMinSize(w);
  g_signal_connect(w, "realize", G_CALLBACK(onRealize), nullptr);
  g_signal_connect(w, "configure-event", G_CALLBACK(onConfigure), nullptr);
  g_signal_connect(w, "window-state-event", G_CALLBACK(onWindowState), nullptr);
  applyRounded(w);

  WebKitUserContentManager* ucm = webkit_web_view_get_user_content_manager(mainWin.view);
  g_signal_connect(ucm, "script-message-with-reply-received::velmoraWin", G_CALLBACK(onWinMessage), nullptr);
  if (!webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "velmoraWin", nullptr)) {
    util::LogLine("[win] 绑定窗口函数失败");
    return;
  }
  WebKitUserScript* script = webkit_user_script_new(kBindScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(ucm, script);
  webkit_user_script_unref(script);
}

void navigate(GtkWindow* w, const std::string& url) {
  if (!isMain(w) || !mainWin.view) return;
  // The origin: scheme, host and port of url.
  auto scheme = url.find("://");
  auto end = scheme == std::string::npos ? std::string::npos : url.find_first_of("/?#", scheme + 3);
  mainWin.origin = url.substr(0, end);
  // The load first: it starts the page's processes, which take the longest
  // of the start, and they load while the window is mapped.
  webkit_web_view_load_uri(mainWin.view, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(w));
}

void runWindowLoop(GtkWindow* w) {
  if (!isMain(w)) return;
  loopRunning.store(true);
  gtk_main();
  loopRunning.store(false);
}

namespace {

struct FolderJob {
  std::string start;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::string result;
};

gboolean runFolderJob(gpointer data) {
  std::shared_ptr<FolderJob> job = *static_cast<std::shared_ptr<FolderJob>*>(data);
  delete static_cast<std::shared_ptr<FolderJob>*>(data);
  GtkWidget* dlg = gtk_file_chooser_dialog_new("选择目录", nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                               GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dlg), GTK_RESPONSE_ACCEPT);
  std::error_code ec;
  if (!job->start.empty() && job->start.front() == '/' && fs::is_directory(job->start, ec))
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dlg), job->start.c_str());
  std::string chosen;
  if (gtk_dialog_run(GTK_DIALOG(dlg)) == GTK_RESPONSE_ACCEPT) {
    char* f = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dlg));
    if (!f) f = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dlg));
    if (f) chosen = f;
    g_free(f);
  }
  gtk_widget_destroy(dlg);
  {
    std::lock_guard lk(job->mu);
    job->done = true;
    job->result = chosen;
  }
  job->cv.notify_all();
  return G_SOURCE_REMOVE;
}

}  // namespace

std::optional<std::string> windowFolderDialog(const std::string& start) {
  if (!loopRunning.load()) return std::nullopt;
  auto job = std::make_shared<FolderJob>();
  job->start = start;
  g_idle_add(runFolderJob, new std::shared_ptr<FolderJob>(job));
  std::unique_lock lk(job->mu);
  job->cv.wait(lk, [&] { return job->done; });
  return job->result;
}

void destroyWebView(GtkWindow* w) {
  if (w && isMain(w)) gtk_widget_destroy(GTK_WIDGET(w));  // still there: tear it down
  mainWin.view = nullptr;
}

#else  // built without WebKitGTK: there is never a window

GtkWindow* createWindow(const std::string&, int, int) { return nullptr; }
void bindWindowControls(GtkWindow*) {}
void navigate(GtkWindow*, const std::string&) {}
void runWindowLoop(GtkWindow*) {}
void destroyWebView(GtkWindow*) {}
std::optional<std::string> windowFolderDialog(const std::string&) { return std::nullopt; }

#endif

}  // namespace app
