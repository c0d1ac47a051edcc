#include "sni.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "util/proc.h"

namespace xtest {

namespace fs = std::filesystem;

bool SessionBus::Available() { return util::LookPath("dbus-daemon").has_value(); }

SessionBus::SessionBus() {
  char tmpl[] = "/tmp/velmora-bus-XXXXXX";
  if (!::mkdtemp(tmpl)) return;
  dir_ = tmpl;
  std::string sock = dir_ + "/bus";
  // A bus of its own that starts no services (no accessibility bus and the
  // like spawned on the launcher's behalf).
  std::string conf = dir_ + "/bus.conf";
  {
    std::ofstream out(conf);
    out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << sock
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setpgid(0, 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    execlp("dbus-daemon", "dbus-daemon", ("--config-file=" + conf).c_str(), "--nofork", "--nopidfile",
           static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    if (fs::exists(sock, ec)) {
      address_ = "unix:path=" + sock;
      return;
    }
    ::usleep(25 * 1000);
  }
}

SessionBus::~SessionBus() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  std::error_code ec;
  if (!dir_.empty()) fs::remove_all(dir_, ec);
}

namespace {

constexpr const char* kWatcherXml = R"(<node>
 <interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg type="s" direction="in" name="service"/></method>
  <method name="RegisterStatusNotifierHost"><arg type="s" direction="in" name="service"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
 </interface>
</node>)";

void onMethod(GDBusConnection*, const char* sender, const char*, const char*, const char* method, GVariant* params,
              GDBusMethodInvocation* inv, gpointer data) {
  if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
    const char* service = nullptr;
    g_variant_get(params, "(&s)", &service);
    std::string s = service ? service : "";
    if (!s.empty() && s[0] == '/')
      static_cast<TrayHost*>(data)->registered(sender, s);
    else
      static_cast<TrayHost*>(data)->registered(s, "/StatusNotifierItem");
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

GVariant* onGetProperty(GDBusConnection*, const char*, const char*, const char*, const char* name, GError**, gpointer) {
  if (g_strcmp0(name, "IsStatusNotifierHostRegistered") == 0) return g_variant_new_boolean(TRUE);
  if (g_strcmp0(name, "ProtocolVersion") == 0) return g_variant_new_int32(0);
  return g_variant_new_strv(nullptr, 0);
}

const GDBusInterfaceVTable kVTable = {onMethod, onGetProperty, nullptr, {nullptr}};

}  // namespace

TrayHost::TrayHost(const std::string& busAddress) {
  ctx_ = g_main_context_new();
  loop_ = g_main_loop_new(ctx_, FALSE);
  std::mutex readyMu;
  std::condition_variable readyCv;
  bool ready = false;
  thread_ = std::thread([&, busAddress] {
    g_main_context_push_thread_default(ctx_);
    GError* err = nullptr;
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(
        busAddress.c_str(),
        GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                             G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (err) g_error_free(err);
    if (c) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
      regId_ = g_dbus_connection_register_object(c, "/StatusNotifierWatcher", node->interfaces[0], &kVTable, this,
                                                 nullptr, nullptr);
      g_dbus_node_info_unref(node);
      GVariant* r = g_dbus_connection_call_sync(c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (r) g_variant_unref(r);
    }
    {
      std::lock_guard lk(readyMu);
      conn_ = c;
      ready = true;
    }
    readyCv.notify_all();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(ctx_);
  });
  std::unique_lock lk(readyMu);
  readyCv.wait(lk, [&] { return ready; });
}

TrayHost::~TrayHost() {
  g_main_loop_quit(loop_);
  thread_.join();
  if (conn_) {
    if (regId_) g_dbus_connection_unregister_object(conn_, regId_);
    g_dbus_connection_close_sync(conn_, nullptr, nullptr);
    g_object_unref(conn_);
  }
  g_main_loop_unref(loop_);
  g_main_context_unref(ctx_);
}

void TrayHost::registered(const std::string& sender, const std::string& path) {
  std::lock_guard lk(mu_);
  itemBus_ = sender;
  itemPath_ = path;
  cv_.notify_all();
}

bool TrayHost::waitItem(int timeoutMs) {
  std::unique_lock lk(mu_);
  return cv_.wait_for(lk, std::chrono::milliseconds(timeoutMs), [this] { return !itemBus_.empty(); });
}

namespace {

GVariant* getProperty(GDBusConnection* c, const std::string& bus, const std::string& path, const char* iface,
                      const std::string& name) {
  GVariant* r = g_dbus_connection_call_sync(c, bus.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                                            g_variant_new("(ss)", iface, name.c_str()), G_VARIANT_TYPE("(v)"),
                                            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (!r) return nullptr;
  GVariant* v = nullptr;
  g_variant_get(r, "(v)", &v);
  g_variant_unref(r);
  return v;
}

}  // namespace

std::string TrayHost::itemProperty(const std::string& name) {
  std::string bus, path;
  {
    std::lock_guard lk(mu_);
    bus = itemBus_;
    path = itemPath_;
  }
  if (!conn_ || bus.empty()) return {};
  GVariant* v = getProperty(conn_, bus, path, "org.kde.StatusNotifierItem", name);
  if (!v) return {};
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) || g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH))
    out = g_variant_get_string(v, nullptr);
  g_variant_unref(v);
  return out;
}

std::string TrayHost::menuPath() { return itemProperty("Menu"); }

std::vector<TrayMenuItem> TrayHost::menu() {
  std::vector<TrayMenuItem> items;
  std::string path = menuPath();
  std::string bus;
  {
    std::lock_guard lk(mu_);
    bus = itemBus_;
  }
  if (path.empty()) return items;
  const char* props[] = {nullptr};
  GVariant* r = g_dbus_connection_call_sync(conn_, bus.c_str(), path.c_str(), "com.canonical.dbusmenu", "GetLayout",
                                            g_variant_new("(ii^as)", 0, -1, props), nullptr, G_DBUS_CALL_FLAGS_NONE,
                                            5000, nullptr, nullptr);
  if (!r) return items;
  GVariant* layout = g_variant_get_child_value(r, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    TrayMenuItem it;
    GVariant* propsDict = nullptr;
    g_variant_get_child(child, 0, "i", &it.id);
    propsDict = g_variant_get_child_value(child, 1);
    const char* s = nullptr;
    if (g_variant_lookup(propsDict, "label", "&s", &s)) it.label = s;
    if (g_variant_lookup(propsDict, "type", "&s", &s)) it.type = s;
    gint32 st = 0;
    if (g_variant_lookup(propsDict, "toggle-state", "i", &st)) it.toggleState = st;
    g_variant_unref(propsDict);
    g_variant_unref(child);
    g_variant_unref(boxed);
    items.push_back(it);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(r);
  return items;
}

bool TrayHost::click(const std::string& label) {
  for (const auto& it : menu()) {
    if (it.label != label) continue;
    std::string bus;
    {
      std::lock_guard lk(mu_);
      bus = itemBus_;
    }
    GVariant* r = g_dbus_connection_call_sync(conn_, bus.c_str(), menuPath().c_str(), "com.canonical.dbusmenu",
                                              "Event", g_variant_new("(isvu)", it.id, "clicked", g_variant_new_int32(0), 0u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (r) g_variant_unref(r);
    return true;
  }
  return false;
}

}  // namespace xtest
