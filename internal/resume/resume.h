#pragma once
// The persisted list of interrupted download jobs (state/pending.json in the
// data directory). Each owning subsystem records its job before the transfer
// starts and removes it when the job is done; whatever is left at the next
// start is replayed. The list only stores the items; it knows nothing about
// their kinds.
#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "util/result.h"

namespace resume {

using Clock = std::chrono::system_clock;

struct Item {
  std::string id;                           // at most one item per id
  std::string kind;                         // "java", "server", "resource", "instance"
  std::string label;                        // shown on the downloads page
  std::vector<std::string> urls;            // candidate addresses; empty is stored as null
  std::string dst;                          // the file being downloaded, or ""
  std::string note;                         // short category text
  std::map<std::string, std::string> extra; // what the owner needs to start the job again
  Clock::time_point added{};                // the epoch means "not set": Add stamps it
  // Replays started at earlier starts that left the item behind. A writer
  // that records the job again keeps the count (a zero here keeps it).
  int replays = 0;
};

// Replays of one item after which it is given up.
inline constexpr int kMaxReplays = 3;

// At most this many items are kept; the oldest go first.
inline constexpr size_t kMaxItems = 40;

// The list stored in one file. The package functions below use the data
// directory's file; a Store on another path is used the same way.
class Store {
 public:
  explicit Store(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::vector<Item> List() const;
  util::Status Add(Item item) const;
  // Drops every item with the id; the file is written only when that changes
  // the list (or replaces a damaged file).
  util::Status Remove(const std::string& id) const;
  util::Status Clear() const;
  // Counts one more replay of the item with that id.
  util::Status NoteReplay(const std::string& id) const;

 private:
  std::string path_;
};

std::string Path();
std::vector<Item> List();
util::Status Add(Item item);
util::Status Remove(const std::string& id);
util::Status Clear();
util::Status NoteReplay(const std::string& id);

// RFC 3339 text of a time in the local zone with its offset and up to nine
// fractional digits (none when they are zero); the epoch is written as the
// zero time "0001-01-01T00:00:00Z". ParseTime reads any offset back.
std::string FormatTime(Clock::time_point t);
bool ParseTime(const std::string& text, Clock::time_point& out);

}  // namespace resume
