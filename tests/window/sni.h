#pragma once
// A private D-Bus session bus with a stand-in for the desktop's tray host
// (the StatusNotifierWatcher), so tests can see the launcher's tray icon,
// read its menu and click its items the way a panel does.
#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GMainLoop GMainLoop;
typedef struct _GMainContext GMainContext;

namespace xtest {

class SessionBus {
 public:
  static bool Available();
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool ok() const { return !address_.empty(); }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string address_;
};

struct TrayMenuItem {
  int id = 0;
  std::string label;
  std::string type;  // "separator" or ""
  int toggleState = -1;  // 1 checked, 0 not, -1 no check mark
};

class TrayHost {
 public:
  explicit TrayHost(const std::string& busAddress);
  ~TrayHost();
  TrayHost(const TrayHost&) = delete;
  TrayHost& operator=(const TrayHost&) = delete;

  bool ok() const { return conn_ != nullptr; }
  // Waits for an item to register; false on time-out.
  bool waitItem(int timeoutMs);
  // A string property of the registered item (Title, IconName ...).
  std::string itemProperty(const std::string& name);
  std::vector<TrayMenuItem> menu();
  // Clicks the item with that label; false when there is none.
  bool click(const std::string& label);

  // Called from the bus thread when an item registers.
  void registered(const std::string& sender, const std::string& path);

 private:
  std::string menuPath();

  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string itemBus_, itemPath_;
  unsigned ownId_ = 0, regId_ = 0;
};

}  // namespace xtest
