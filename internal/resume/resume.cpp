#include "resume/resume.h"

#include <ctime>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "resume/json.h"
#include "util/fs.h"
#include "util/calendar.h"
#include "util/json.h"
#include "util/sys.h"

namespace resume {

namespace fs = std::filesystem;
using util::Error;
using util::Status;

namespace {

// One lock for every list, held across each read-change-write so that
// concurrent jobs never lose each other's changes.
std::mutex& listMu() {
  static std::mutex mu;
  return mu;
}

// The stored list; damaged is set when a file exists but does not hold one.
std::vector<Item> readList(const std::string& path, bool* damaged = nullptr) {
  std::vector<Item> out;
  if (damaged) *damaged = false;
  auto data = util::ReadFile(util::U8Path(path));
  if (!data) return out;
  if (damaged) *damaged = true;
  auto parsed = util::ParseJSON(*data);
  if (parsed && parsed->is_null()) {
    if (damaged) *damaged = false;
    return out;
  }
  if (!parsed || !parsed->is_array()) return out;
  try {
    for (const auto& v : *parsed) {
      Item it;
      if (v.is_null()) {
        out.push_back(std::move(it));
        continue;
      }
      if (!v.is_object()) return {};
      util::Get(v, "id", it.id);
      util::Get(v, "kind", it.kind);
      util::Get(v, "label", it.label);
      util::Get(v, "urls", it.urls);
      util::Get(v, "dst", it.dst);
      util::Get(v, "note", it.note);
      util::Get(v, "extra", it.extra);
      std::string added;
      if (util::Get(v, "added", added) && !ParseTime(added, it.added)) return {};
      util::Get(v, "replays", it.replays);
      out.push_back(std::move(it));
    }
  } catch (const util::JsonTypeError&) {
    return {};
  }
  if (damaged) *damaged = false;
  return out;
}

Status writeList(const std::string& path, const std::vector<Item>& items) {
  fs::path p = util::U8Path(path);
  std::error_code ec;
  fs::create_directories(p.parent_path(), ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(p.parent_path()), ec.message()));
  std::string text = items.empty() ? std::string("null") : util::Pretty(ToJSON(items));
  return util::WriteFileAtomic(p, text);
}

// Seconds since 1970 of a calendar time read as UTC. Fields out of range
// carry over as timegm's do (month 12 of a year is January of the next, day
// 0 the last of the month before). Computed here rather than by the C
// runtime: Windows' _mkgmtime refuses the years before 1970 that the stored
// times may hold.
int64_t utcSeconds(int64_t year, int64_t mon0, int64_t mday, int64_t hour, int64_t min, int64_t sec) {
  int64_t carry = mon0 >= 0 ? mon0 / 12 : (mon0 - 11) / 12;
  year += carry;
  int64_t m = mon0 - carry * 12 + 1;  // 1..12
  // Days from the civil date (years counted from March, so that the leap
  // day ends one).
  int64_t y = year - (m <= 2 ? 1 : 0);
  int64_t era = (y >= 0 ? y : y - 399) / 400;
  int64_t yoe = y - era * 400;
  int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + mday - 1;
  int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  int64_t days = era * 146097 + doe - 719468;
  return ((days * 24 + hour) * 60 + min) * 60 + sec;
}

int64_t nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string FormatTime(Clock::time_point t) {
  if (t == Clock::time_point{}) return "0001-01-01T00:00:00Z";
  int64_t ns = nanos(t);
  int64_t secs = ns / 1'000'000'000;
  int64_t frac = ns % 1'000'000'000;
  if (frac < 0) {
    frac += 1'000'000'000;
    secs -= 1;
  }
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  util::LocalTime(tt, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
  if (frac != 0) {
    std::string f = fmt::format("{:09}", frac);
    while (!f.empty() && f.back() == '0') f.pop_back();
    out += "." + f;
  }
  // The zone's offset at t: how far its wall clock runs ahead of UTC.
  int64_t off = utcSeconds(tm.tm_year + 1900, tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec) -
                static_cast<int64_t>(tt);
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 3600, (off % 3600) / 60);
}

bool ParseTime(const std::string& s, Clock::time_point& out) {
  int Y, M, D, h, m, sec;
  int used = 0;
  if (std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &Y, &M, &D, &h, &m, &sec, &used) != 6 || used != 19)
    return false;
  size_t i = 19;
  int64_t frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
      if (digits < 9) {
        frac = frac * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return false;
    while (digits++ < 9) frac *= 10;
  }
  long off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (std::sscanf(s.c_str() + i + 1, "%2d:%2d", &oh, &om) != 2) return false;
    off = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return false;
  }
  if (i != s.size()) return false;
  // Dates before the representable range (the zero time among them) mean "not set".
  if (Y < 1900) {
    out = Clock::time_point{};
    return true;
  }
  int64_t secs = utcSeconds(Y, M - 1, D, h, m, sec) - off;
  out = Clock::time_point{std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(secs) +
                                                                      std::chrono::nanoseconds(frac))};
  return true;
}

nlohmann::ordered_json ToJSON(const Item& it) {
  nlohmann::ordered_json j;
  j["id"] = it.id;
  j["kind"] = it.kind;
  j["label"] = it.label;
  j["urls"] = it.urls.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(it.urls);
  j["dst"] = it.dst;
  j["note"] = it.note;
  j["extra"] = nlohmann::ordered_json::object();
  for (const auto& [k, v] : it.extra) j["extra"][k] = v;
  j["added"] = FormatTime(it.added);
  if (it.replays > 0) j["replays"] = it.replays;
  return j;
}

nlohmann::ordered_json ToJSON(const std::vector<Item>& items) {
  auto arr = nlohmann::ordered_json::array();
  for (const auto& it : items) arr.push_back(ToJSON(it));
  return arr;
}

std::vector<Item> Store::List() const {
  std::lock_guard lk(listMu());
  return readList(path_);
}

Status Store::Add(Item item) const {
  std::lock_guard lk(listMu());
  auto items = readList(path_);
  if (item.added == Clock::time_point{}) item.added = Clock::now();
  for (auto& it : items) {
    if (it.id == item.id) {
      if (item.replays == 0) item.replays = it.replays;
      it = std::move(item);
      return writeList(path_, items);
    }
  }
  items.push_back(std::move(item));
  if (items.size() > kMaxItems) items.erase(items.begin(), items.end() - kMaxItems);
  return writeList(path_, items);
}

Status Store::Remove(const std::string& id) const {
  std::lock_guard lk(listMu());
  bool damaged = false;
  auto items = readList(path_, &damaged);
  // Each write costs a flush to disk: an unchanged list is left as it is
  // (a damaged file is still replaced by a well-formed one).
  if (std::erase_if(items, [&](const Item& it) { return it.id == id; }) == 0 && !damaged) return {};
  return writeList(path_, items);
}

Status Store::NoteReplay(const std::string& id) const {
  std::lock_guard lk(listMu());
  auto items = readList(path_);
  for (auto& it : items)
    if (it.id == id) it.replays++;
  return writeList(path_, items);
}

Status Store::Clear() const {
  std::lock_guard lk(listMu());
  return writeList(path_, {});
}

std::string Path() { return util::U8String(util::U8Path(cfg::P().Data) / "state" / "pending.json"); }
std::vector<Item> List() { return Store(Path()).List(); }
Status Add(Item item) { return Store(Path()).Add(std::move(item)); }
Status Remove(const std::string& id) { return Store(Path()).Remove(id); }
Status Clear() { return Store(Path()).Clear(); }
Status NoteReplay(const std::string& id) { return Store(Path()).NoteReplay(id); }

}  // namespace resume
