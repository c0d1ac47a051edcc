#pragma once
// The in-memory list of transfers that the downloads page shows, and the
// pause/cancel handle through which a request thread reaches a running
// transfer. Nothing here is persisted.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.h"

namespace dl {

using Clock = std::chrono::steady_clock;

struct Item {
  std::string id;      // "d" (file) or "g" (group), HHMMSS, "-", counter
  std::string name;    // file transfers: the target's last path element
  std::string note;
  int64_t done = 0;
  int64_t total = 0;   // below 1: not known
  double speed = 0;    // bytes per second at the last sample
  std::string status;  // "active", "paused", "done", "fail"
  bool controllable = false;
  // Not part of the JSON form.
  std::string dst;     // cleaned target path; empty for group entries
  Clock::time_point start{};
  Clock::time_point lastAt{};
  int64_t lastN = 0;
};

// Pause and cancel handle of one file transfer. The bound cancel function is
// always called outside the handle's lock.
class Control {
 public:
  struct St {
    bool paused;
    bool canceled;
  };
  St State() const;
  void SetPaused(bool paused);
  bool Canceled() const;
  void Bind(std::function<void()> cancel);
  void Unbind();
  void Cancel();

 private:
  mutable std::mutex mu_;
  bool paused_ = false;
  bool canceled_ = false;
  std::function<void()> cancel_;
};

// The form under which targets are registered (lexically normalised, '/'
// between the parts on every system, no trailing separator).
std::string CleanPath(std::string_view target);

// Lists a file transfer and registers its handle under the cleaned target.
// Two transfers of one target at once share the handle (the download engine
// runs them as one), so pausing either entry reaches the transfer that runs.
std::string Start(const std::string& target, const std::string& note);
// Lists a group entry without a handle.
std::string StartNamed(const std::string& name, const std::string& note, int64_t total);
std::shared_ptr<Control> ControlFor(const std::string& target);

// Ids that are not active are ignored.
void Update(const std::string& id, int64_t done, int64_t total);
void Add(const std::string& id, int64_t n);
void Finish(const std::string& id, bool ok);

struct Snapshot {
  std::vector<Item> active;  // largest done first
  std::vector<Item> done;    // newest first, at most 12
  double speed = 0;
  std::vector<double> history;  // oldest first, at most 60
  int64_t session = 0;          // bytes of the transfers finished well in this run
  int count = 0;
};
// Every call appends the current total speed to the history.
Snapshot Get();
void ClearDone();

util::Status Pause(const std::string& id);
util::Status Resume(const std::string& id);
util::Status Cancel(const std::string& id);

// Route logic. Each returns the JSON reply text; an error becomes the route
// table's error reply.
std::string DownloadsJSON();                     // /api/downloads
std::string ClearJSON();                         // /api/downloads/clear
enum class Action { Pause, Resume, Cancel };
// /api/downloads/pause, /resume, /cancel: POST {"id": "..."}.
util::Result<std::string> ControlRoute(std::string_view method, std::string_view body, Action action);
util::Result<std::string> PendingClearJSON();    // /api/downloads/pending/clear

}  // namespace dl
