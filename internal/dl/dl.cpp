#include "dl/dl.h"

#include <algorithm>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>

#include <fmt/format.h>

#include "dl/slashes.h"
#include "resume/json.h"
#include "resume/resume.h"
#include "util/fs.h"
#include "util/calendar.h"
#include "util/json.h"
#include "util/sys.h"

namespace dl {

using util::Error;
using util::Result;
using util::Status;

// ---- Control ----

Control::St Control::State() const {
  std::lock_guard lk(mu_);
  return {paused_, canceled_};
}

void Control::SetPaused(bool paused) {
  std::lock_guard lk(mu_);
  paused_ = paused;
}

bool Control::Canceled() const {
  std::lock_guard lk(mu_);
  return canceled_;
}

void Control::Bind(std::function<void()> cancel) {
  bool now;
  {
    std::lock_guard lk(mu_);
    cancel_ = cancel;
    now = canceled_;
  }
  if (now && cancel) cancel();
}

void Control::Unbind() {
  std::lock_guard lk(mu_);
  cancel_ = nullptr;
}

void Control::Cancel() {
  std::function<void()> fn;
  {
    std::lock_guard lk(mu_);
    paused_ = false;
    canceled_ = true;
    fn = cancel_;
  }
  if (fn) fn();
}

// ---- registry ----

namespace {

constexpr size_t kRecent = 12;
constexpr size_t kHistory = 60;

struct Handle {
  std::shared_ptr<Control> ctl;
  int refs = 0;
};

struct Registry {
  std::mutex mu;
  std::map<std::string, Item> active;
  std::map<std::string, Handle> controls;
  std::deque<Item> recent;
  std::deque<double> history;
  int64_t session = 0;
  int64_t counter = 0;
};

Registry& reg() {
  static Registry r;
  return r;
}

std::string newID(Registry& r, char kind) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  util::LocalTime(t, &tm);
  return fmt::format("{}{:02}{:02}{:02}-{}", kind, tm.tm_hour, tm.tm_min, tm.tm_sec, ++r.counter);
}

void sample(Item& it, int64_t newDone) {
  auto now = Clock::now();
  double elapsed = std::chrono::duration<double>(now - it.lastAt).count();
  if (elapsed >= 0.4) {
    it.speed = static_cast<double>(newDone - it.lastN) / elapsed;
    it.lastN = newDone;
    it.lastAt = now;
  }
}

std::string lastElement(const std::string& clean) {
  auto pos = clean.find_last_of('/');
  return pos == std::string::npos ? clean : clean.substr(pos + 1);
}

nlohmann::ordered_json itemJSON(const Item& it) {
  nlohmann::ordered_json j;
  j["id"] = it.id;
  j["name"] = it.name;
  j["note"] = it.note;
  j["done"] = it.done;
  j["total"] = it.total;
  j["speed"] = it.speed;
  j["status"] = it.status;
  j["controllable"] = it.controllable;
  return j;
}

// The active download id and its control (r.mu held); the error names what
// is refused when the download has no control.
Result<std::pair<Item*, std::shared_ptr<Control>>> controlled(Registry& r, const std::string& id,
                                                              const char* refused) {
  auto it = r.active.find(id);
  if (it == r.active.end()) return Error("下载不存在或已经结束");
  auto c = it->second.dst.empty() ? r.controls.end() : r.controls.find(it->second.dst);
  if (c == r.controls.end()) return Error(refused);
  return std::pair{&it->second, c->second.ctl};
}

Status setPaused(const std::string& id, bool paused) {
  auto& r = reg();
  std::shared_ptr<Control> ctl;
  {
    std::lock_guard lk(r.mu);
    auto found = controlled(r, id, "这个下载不支持暂停");
    if (!found) return found.error();
    auto& [item, c] = *found;
    ctl = c;
    if (paused) {
      item->status = "paused";
      item->speed = 0;
    } else {
      item->status = "active";
      item->lastAt = Clock::now();
    }
  }
  ctl->SetPaused(paused);
  return {};
}

}  // namespace

std::string CleanPath(std::string_view target) {
  return target.empty() ? std::string() : util::CleanPath(detail::Slashed(target));
}

std::string Start(const std::string& target, const std::string& note) {
  auto& r = reg();
  std::string dst = CleanPath(target);
  std::lock_guard lk(r.mu);
  Item it;
  it.id = newID(r, 'd');
  it.name = lastElement(dst);
  it.note = note;
  it.status = "active";
  it.controllable = true;
  it.dst = dst;
  it.start = it.lastAt = Clock::now();
  auto& h = r.controls[dst];
  if (!h.ctl || h.ctl->Canceled()) h.ctl = std::make_shared<Control>();
  h.refs++;
  std::string id = it.id;
  r.active.emplace(id, std::move(it));
  return id;
}

std::string StartNamed(const std::string& name, const std::string& note, int64_t total) {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  Item it;
  it.id = newID(r, 'g');
  it.name = name;
  it.note = note;
  it.total = total;
  it.status = "active";
  it.start = it.lastAt = Clock::now();
  std::string id = it.id;
  r.active.emplace(id, std::move(it));
  return id;
}

std::shared_ptr<Control> ControlFor(const std::string& target) {
  auto& r = reg();
  std::string dst = CleanPath(target);
  std::lock_guard lk(r.mu);
  auto it = r.controls.find(dst);
  return it == r.controls.end() ? nullptr : it->second.ctl;
}

void Update(const std::string& id, int64_t done, int64_t total) {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  auto it = r.active.find(id);
  if (it == r.active.end()) return;
  sample(it->second, done);
  it->second.done = done;
  it->second.total = total;
}

void Add(const std::string& id, int64_t n) {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  auto it = r.active.find(id);
  if (it == r.active.end()) return;
  sample(it->second, it->second.done + n);
  it->second.done += n;
}

void Finish(const std::string& id, bool ok) {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  auto it = r.active.find(id);
  if (it == r.active.end()) return;
  Item item = std::move(it->second);
  r.active.erase(it);
  if (ok) {
    item.status = "done";
    if (item.total > 0) item.done = item.total;
    r.session += item.done;
  } else {
    item.status = "fail";
  }
  if (!item.dst.empty()) {
    auto c = r.controls.find(item.dst);
    if (c != r.controls.end() && --c->second.refs <= 0) r.controls.erase(c);
  }
  r.recent.push_front(std::move(item));
  while (r.recent.size() > kRecent) r.recent.pop_back();
}

Snapshot Get() {
  auto& r = reg();
  Snapshot s;
  std::lock_guard lk(r.mu);
  for (const auto& [id, it] : r.active) {
    Item c = it;
    c.controllable = !c.dst.empty() && r.controls.count(c.dst) > 0;
    s.speed += c.speed;
    s.active.push_back(std::move(c));
  }
  std::stable_sort(s.active.begin(), s.active.end(), [](const Item& a, const Item& b) { return a.done > b.done; });
  s.done.assign(r.recent.begin(), r.recent.end());
  r.history.push_back(s.speed);
  while (r.history.size() > kHistory) r.history.pop_front();
  s.history.assign(r.history.begin(), r.history.end());
  s.session = r.session;
  s.count = static_cast<int>(r.active.size());
  return s;
}

void ClearDone() {
  auto& r = reg();
  std::lock_guard lk(r.mu);
  r.recent.clear();
}

Status Pause(const std::string& id) { return setPaused(id, true); }
Status Resume(const std::string& id) { return setPaused(id, false); }

Status Cancel(const std::string& id) {
  auto& r = reg();
  std::shared_ptr<Control> ctl;
  {
    std::lock_guard lk(r.mu);
    auto found = controlled(r, id, "这个下载不支持取消");
    if (!found) return found.error();
    ctl = found->second;
  }
  ctl->Cancel();
  return {};
}

// ---- routes ----

std::string DownloadsJSON() {
  Snapshot s = Get();
  // Work that is being downloaded right now is shown once, as the transfer.
  auto pending = resume::List();
  std::erase_if(pending, [&](const resume::Item& p) {
    if (p.dst.empty()) return false;
    std::string last = util::U8String(util::U8Path(p.dst).filename());
    for (const auto& a : s.active)
      if (a.name == last) return true;
    return false;
  });
  // Keys in sorted order, as every map-built reply has them.
  nlohmann::ordered_json j;
  if (s.active.empty()) {
    j["active"] = nullptr;
  } else {
    j["active"] = nlohmann::ordered_json::array();
    for (const auto& it : s.active) j["active"].push_back(itemJSON(it));
  }
  j["count"] = s.count;
  j["done"] = nlohmann::ordered_json::array();
  for (const auto& it : s.done) j["done"].push_back(itemJSON(it));
  j["history"] = s.history;
  j["ok"] = true;
  j["pending"] = resume::ToJSON(pending);
  j["session"] = s.session;
  j["speed"] = s.speed;
  return j.dump();
}

std::string ClearJSON() {
  ClearDone();
  return R"({"ok":true})";
}

Result<std::string> ControlRoute(std::string_view method, std::string_view body, Action action) {
  if (method != "POST") return Error("不支持的方法");
  auto parsed = util::ParseBody(body);
  if (!parsed) return parsed.error();
  std::string id;
  try {
    util::Get(*parsed, "id", id);
  } catch (const util::JsonTypeError& e) {
    return Error(e.what());
  }
  if (id.empty()) return Error("缺少下载 ID");
  Status st = action == Action::Pause ? Pause(id) : action == Action::Resume ? Resume(id) : Cancel(id);
  if (!st) return st.error();
  return std::string(R"({"ok":true})");
}

Result<std::string> PendingClearJSON() {
  auto st = resume::Clear();
  if (!st) return st.error();
  return std::string(R"({"ok":true})");
}

}  // namespace dl
