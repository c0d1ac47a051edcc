/*
 * Queries the Modrinth v2 API, directly or through a mirror, and converts its JSON into records
 * and back. A query builds a path or a JSON body and hands it to get, postJSON or getRace along
 * with a check that a reply parses; the body that comes back is then parsed once more into the
 * result. With the mirror on, requests run on detached threads that share their state through a
 * shared_ptr, so a late answer can still be stored after the caller has left. Two pieces of state
 * span all clients, each behind its own mutex: the project cache and the time the mirror last kept
 * silent.
 */
#include "modrinth/modrinth.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/json.h"
#include "util/strings.h"

namespace modrinth {

using util::Error;
using util::json;
using util::Result;
using namespace std::chrono_literals;

// The two API bases and MirrorFiles end without a slash, because the paths appended to them begin
// with one.
std::string OfficialBase() { return std::string(netx::ep::ModrinthAPI) + "/v2"; }
std::string MirrorBase() { return std::string(netx::ep::MCIMMirror) + "/modrinth/v2"; }
std::string MirrorFiles() { return std::string(netx::ep::MCIMMirror) + "/data"; }
// Ends with a slash, unlike the others: Translate appends the escaped project id directly.
std::string MirrorTranslate() { return std::string(netx::ep::MCIMMirror) + "/translate/modrinth/"; }

// ---------------------------------------------------------------------------
// Records

namespace {

void decodeFile(const json& j, File& f) {
  util::Get(j, "hashes", f.Hashes);
  util::Get(j, "url", f.URL);
  util::Get(j, "filename", f.Filename);
  util::Get(j, "primary", f.Primary);
  util::Get(j, "size", f.Size);
}

// A missing or null list leaves out as it was, while any other non-array is a mismatch. One entry
// that is not an object fails the whole list, and decodeBody then drops the half-filled record.
void decodeFiles(const json& j, std::vector<File>& out) {
  const json* v = util::Find(j, "files");
  if (!v || v->is_null()) return;
  if (!v->is_array()) util::detail::TypeMismatch(*v, "files", "array");
  out.clear();
  for (auto& e : *v) {
    if (!e.is_object()) util::detail::TypeMismatch(e, "files", "object");
    File f;
    decodeFile(e, f);
    out.push_back(std::move(f));
  }
}

// The license is read as one plain value here, whereas decodeProject expects an object with an id
// and a name.
void decodeHit(const json& j, Hit& h) {
  util::Get(j, "project_id", h.ProjectID);
  util::Get(j, "slug", h.Slug);
  util::Get(j, "title", h.Title);
  util::Get(j, "description", h.Description);
  util::Get(j, "author", h.Author);
  util::Get(j, "icon_url", h.IconURL);
  util::Get(j, "downloads", h.Downloads);
  util::Get(j, "follows", h.Follows);
  util::Get(j, "categories", h.Categories);
  util::Get(j, "versions", h.Versions);
  util::Get(j, "project_type", h.ProjectType);
  util::Get(j, "license", h.License);
  util::Get(j, "date_modified", h.DateModify);
  util::Get(j, "client_side", h.ClientSide);
  util::Get(j, "server_side", h.ServerSide);
}

void decodeProject(const json& j, Project& p) {
  util::Get(j, "id", p.ID);
  util::Get(j, "slug", p.Slug);
  util::Get(j, "title", p.Title);
  util::Get(j, "description", p.Description);
  util::Get(j, "body", p.Body);
  util::Get(j, "icon_url", p.IconURL);
  util::Get(j, "downloads", p.Downloads);
  util::Get(j, "categories", p.Categories);
  util::Get(j, "loaders", p.Loaders);
  util::Get(j, "game_versions", p.GameVers);
  util::Get(j, "source_url", p.SourceURL);
  util::Get(j, "issues_url", p.IssuesURL);
  // Null counts as no license and leaves both fields at their defaults; a license that is present
  // but not an object fails the whole project.
  if (const json* l = util::Find(j, "license"); l && !l->is_null()) {
    if (!l->is_object()) util::detail::TypeMismatch(*l, "license", "object");
    util::Get(*l, "id", p.License.ID);
    util::Get(*l, "name", p.License.Name);
  }
  util::Get(j, "team", p.Team);
  util::Get(j, "project_type", p.ProjectType);
}

// Dependencies are appended without clearing first, so v must come in fresh. The parsers below
// ensure this by declaring a new Version for each record.
void decodeVersion(const json& j, Version& v) {
  util::Get(j, "id", v.ID);
  util::Get(j, "project_id", v.ProjectID);
  util::Get(j, "name", v.Name);
  util::Get(j, "version_number", v.VersionNumber);
  util::Get(j, "changelog", v.Changelog);
  if (const json* d = util::Find(j, "dependencies"); d && !d->is_null()) {
    if (!d->is_array()) util::detail::TypeMismatch(*d, "dependencies", "array");
    for (auto& e : *d) {
      if (!e.is_object()) util::detail::TypeMismatch(e, "dependencies", "object");
      Dependency dep;
      util::Get(e, "version_id", dep.VersionID);
      util::Get(e, "project_id", dep.ProjectID);
      util::Get(e, "dependency_type", dep.DependencyType);
      v.Dependencies.push_back(std::move(dep));
    }
  }
  util::Get(j, "game_versions", v.GameVersions);
  util::Get(j, "version_type", v.VersionType);
  util::Get(j, "loaders", v.Loaders);
  util::Get(j, "date_published", v.DatePublished);
  util::Get(j, "downloads", v.Downloads);
  decodeFiles(j, v.Files);
}

// Runs a decoder over a parsed body; type mismatches become errors.
template <class T, class F>
Result<T> decodeBody(std::string_view body, F&& fn) {
  // Text that is not JSON ends here with the parser's own error. Past this point the decoders
  // report a wrong shape by throwing, and the catch keeps those exceptions from reaching callers
  // of the Parse functions. A half-filled out is discarded with them.
  auto parsed = util::ParseJSON(body);
  if (!parsed) return parsed.error();
  try {
    T out{};
    fn(*parsed, out);
    return out;
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

// The field name is empty because the value checked is a whole body or an element, not a named
// member. Run it before reading members, so that a wrong shape is reported as a mismatch.
void needObject(const json& j) {
  if (!j.is_object()) util::detail::TypeMismatch(j, "", "object");
}
void needArray(const json& j) {
  if (!j.is_array()) util::detail::TypeMismatch(j, "", "array");
}

}  // namespace

// The first file flagged primary wins; without a flag the first in the list stands in. An empty
// list gives nullopt, so callers must test the result. For files A and B with only B flagged it
// returns B, and with neither flagged A.
std::optional<File> Version::Primary() const {
  for (auto& f : Files)
    if (f.Primary) return f;
  if (!Files.empty()) return Files.front();
  return std::nullopt;
}

// Missing or null hits give an empty list and still succeed, but a single malformed hit fails the
// whole page. Search also relies on this as its test of whether a host's answer is usable.
Result<SearchResult> ParseSearch(std::string_view body) {
  return decodeBody<SearchResult>(body, [](const json& j, SearchResult& r) {
    needObject(j);
    if (const json* hits = util::Find(j, "hits"); hits && !hits->is_null()) {
      if (!hits->is_array()) util::detail::TypeMismatch(*hits, "hits", "array");
      for (auto& e : *hits) {
        needObject(e);
        Hit h;
        decodeHit(e, h);
        r.Hits.push_back(std::move(h));
      }
    }
    util::Get(j, "offset", r.Offset);
    util::Get(j, "limit", r.Limit);
    util::Get(j, "total_hits", r.Total);
  });
}

Result<Project> ParseProject(std::string_view body) {
  return decodeBody<Project>(body, [](const json& j, Project& p) {
    needObject(j);
    decodeProject(j, p);
  });
}

Result<Version> ParseVersion(std::string_view body) {
  return decodeBody<Version>(body, [](const json& j, Version& v) {
    needObject(j);
    decodeVersion(j, v);
  });
}

// An empty array is a success with no versions. Any element that is not an object fails the whole
// list.
Result<std::vector<Version>> ParseVersions(std::string_view body) {
  return decodeBody<std::vector<Version>>(body, [](const json& j, std::vector<Version>& out) {
    needArray(j);
    for (auto& e : j) {
      needObject(e);
      Version v;
      decodeVersion(e, v);
      out.push_back(std::move(v));
    }
  });
}

// The result is keyed by the keys of the reply object, not by the hash field inside an entry. Null
// entries are left out, so a caller has to expect fewer keys than the reply had.
Result<std::map<std::string, UpdateInfo>> ParseUpdates(std::string_view body) {
  return decodeBody<std::map<std::string, UpdateInfo>>(body, [](const json& j, std::map<std::string, UpdateInfo>& out) {
    needObject(j);
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.value().is_null()) continue;
      needObject(it.value());
      const json& e = it.value();
      UpdateInfo u;
      util::Get(e, "hash", u.Hash);
      util::Get(e, "version_id", u.VersionID);
      // The update route answers whole version records: their id is the
      // version id.
      if (u.VersionID.empty()) util::Get(e, "id", u.VersionID);
      util::Get(e, "project_id", u.ProjectID);
      util::Get(e, "name", u.Name);
      util::Get(e, "version_number", u.VersionNum);
      util::Get(e, "game_versions", u.GameVers);
      util::Get(e, "loaders", u.Loaders);
      decodeFiles(e, u.Files);
      out[it.key()] = std::move(u);
    }
  });
}

// Same keying and null handling as ParseUpdates, but each entry is decoded as a full Version.
Result<std::map<std::string, Version>> ParseVersionMap(std::string_view body) {
  return decodeBody<std::map<std::string, Version>>(body, [](const json& j, std::map<std::string, Version>& out) {
    needObject(j);
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (it.value().is_null()) continue;
      needObject(it.value());
      Version v;
      decodeVersion(it.value(), v);
      out[it.key()] = std::move(v);
    }
  });
}

json ToJSON(const Hit& h) {
  return json{{"project_id", h.ProjectID},     {"slug", h.Slug},
              {"title", h.Title},              {"description", h.Description},
              {"author", h.Author},            {"icon_url", h.IconURL},
              {"downloads", h.Downloads},      {"follows", h.Follows},
              {"categories", h.Categories},    {"versions", h.Versions},
              {"project_type", h.ProjectType}, {"license", h.License},
              {"date_modified", h.DateModify}, {"client_side", h.ClientSide},
              {"server_side", h.ServerSide}};
}

// Uses the key names decodeProject reads, with the license nested again as an object, so the
// output can be parsed back by ParseProject.
json ToJSON(const Project& p) {
  return json{{"id", p.ID},
              {"slug", p.Slug},
              {"title", p.Title},
              {"description", p.Description},
              {"body", p.Body},
              {"icon_url", p.IconURL},
              {"downloads", p.Downloads},
              {"categories", p.Categories},
              {"loaders", p.Loaders},
              {"game_versions", p.GameVers},
              {"source_url", p.SourceURL},
              {"issues_url", p.IssuesURL},
              {"license", json{{"id", p.License.ID}, {"name", p.License.Name}}},
              {"team", p.Team},
              {"project_type", p.ProjectType}};
}

json ToJSON(const File& f) {
  return json{{"hashes", f.Hashes}, {"url", f.URL}, {"filename", f.Filename}, {"primary", f.Primary}, {"size", f.Size}};
}

json ToJSON(const Version& v) {
  // Starting from an explicit array keeps the output a list even when there are no dependencies; a
  // default json value would come out as null. The same holds for files below.
  json deps = json::array();
  for (auto& d : v.Dependencies)
    deps.push_back({{"version_id", d.VersionID}, {"project_id", d.ProjectID}, {"dependency_type", d.DependencyType}});
  json files = json::array();
  for (auto& f : v.Files) files.push_back(ToJSON(f));
  return json{{"id", v.ID},
              {"project_id", v.ProjectID},
              {"name", v.Name},
              {"version_number", v.VersionNumber},
              {"changelog", v.Changelog},
              {"dependencies", deps},
              {"game_versions", v.GameVersions},
              {"version_type", v.VersionType},
              {"loaders", v.Loaders},
              {"date_published", v.DatePublished},
              {"downloads", v.Downloads},
              {"files", files}};
}

// Algorithm names match in any letter case and the digests are lowercased, so the results can be
// compared as plain text. Other algorithms are ignored, and a digest that is not listed leaves its
// field untouched.
Checksums ChecksumsOf(const File& f) {
  Checksums c;
  for (auto& [alg, digest] : f.Hashes) {
    if (util::EqualFold(alg, "sha1")) c.sha1 = util::ToLower(digest);
    if (util::EqualFold(alg, "sha512")) c.sha512 = util::ToLower(digest);
  }
  return c;
}

// Unlike ChecksumsOf, this also takes sha256 and passes the digests on in the case they came in;
// only the algorithm name is lowercased.
netx::Expect ExpectOf(const std::map<std::string, std::string>& hashes) {
  netx::Expect e;
  for (const auto& [k, v] : hashes) {
    std::string key = util::ToLower(k);
    if (key == "sha1") e.sha1 = v;
    else if (key == "sha512") e.sha512 = v;
    else if (key == "sha256") e.sha256 = v;
  }
  return e;
}

// ---------------------------------------------------------------------------
// The project cache: shared by every client for the life of the process.

namespace {
// Entries are keyed by the text the caller asked with, so one project looked up by id and by slug
// is stored twice. Nothing expires: a cached project stays as first fetched until the process ends
// or the cache is reset.
struct ProjectCache {
  std::shared_mutex mu;
  std::unordered_map<std::string, std::shared_ptr<const Project>> byKey;
};
// A function-local static is built on first use, and the language makes that safe when several
// threads arrive at once.
ProjectCache& cache() {
  static ProjectCache c;
  return c;
}
}  // namespace

namespace {
// When the mirror last let a request go to the official API by keeping
// silent: for a minute after that the official API is asked first, as the
// shared client asks a host that kept silent after the others.
std::mutex quietMu;
// The clock's zero point means that no silence is on record, which is why mirrorRecentlyQuiet
// tests for it before subtracting.
std::chrono::steady_clock::time_point mirrorQuietAt{};
constexpr auto kQuietFor = std::chrono::seconds(60);

// With a silence noted at second 100, this is true at second 159 and false again from second 160.
bool mirrorRecentlyQuiet() {
  std::lock_guard lk(quietMu);
  return mirrorQuietAt != std::chrono::steady_clock::time_point{} &&
         std::chrono::steady_clock::now() - mirrorQuietAt < kQuietFor;
}
// True starts the minute anew, false wipes the mark at once.
void noteMirrorQuiet(bool quiet) {
  std::lock_guard lk(quietMu);
  mirrorQuietAt = quiet ? std::chrono::steady_clock::now() : std::chrono::steady_clock::time_point{};
}
}  // namespace

void ResetCacheForTests() {
  {
    // The inner block releases the cache lock before quietMu is taken, so the two are not held
    // together.
    std::unique_lock lk(cache().mu);
    cache().byKey.clear();
  }
  noteMirrorQuiet(false);
}

// ---------------------------------------------------------------------------
// Client

Client New(bool mirror) {
  // Mirror and Base have to agree: with Mirror set, the request methods treat Base as the mirror
  // and add the official API as the second address themselves.
  Client c;
  c.Mirror = mirror;
  c.Base = mirror ? MirrorBase() : OfficialBase();
  return c;
}

namespace {
// A body the caller can read; anything else is the service's fault.
Result<std::string> readableOr(Result<std::string> r, const std::string& url, const Client::Readable& readable) {
  // Failures pass through unchanged, and without a check any body is accepted. A rejected body
  // becomes an error naming the host, which lets the races treat a 200 reply with, say, an HTML
  // page as a lost attempt.
  if (!r || !readable || readable(*r)) return r;
  return Error(fmt::format("{} 返回的内容不是有效的 JSON", netx::HostOf(url)));
}

// A GET of the API with up to three attempts, as the shared client makes
// them, except that 404 and 410 end it at once: the service has said that
// the project or version is not there, and asking again only costs the
// player the waits (a vanished dependency took seconds per lookup).
struct Fetched {
  Result<std::string> body;
  bool definite = false;  // a 404/410 answer
};

// over: set once another answer has won, so a losing host is not asked
// again (the attempt under way ends by itself).
Fetched fetch(const std::string& url, std::chrono::milliseconds timeout, const std::atomic<bool>* over = nullptr) {
  // Holds the failure of the latest attempt. Since the flag is not looked at before the first
  // attempt, an early break still returns a real error.
  Error last;
  for (int n = 1; n <= 3; n++) {
    if (n > 1 && over && *over) break;
    netx::Request req;
    req.url = url;
    // The timeout is given to each attempt anew, so three slow attempts can together take about
    // three times as long, plus the waits.
    req.timeout = timeout;
    auto r = netx::Do(req);
    // Only status 200 counts as success; other statuses, apart from the two below, are retried
    // like a failed connection.
    if (r && r->status == 200) return {std::move(r->body), false};
    if (r && (r->status == 404 || r->status == 410)) return {netx::StatusError(r->status, url), true};
    last = r ? netx::StatusError(r->status, url) : r.error();
    // The wait grows with the attempt and is skipped after the last one: with a step of 100 ms it
    // is 100 ms, then 200 ms.
    if (n < 3) std::this_thread::sleep_for(netx::GetTuning().getStep * n);
  }
  return {last, false};
}
}  // namespace

namespace {
// One request; over tells it that another answer has already won.
using Ask = std::function<Result<std::string>(const std::atomic<bool>& over)>;

// The mirror, then the official API, under the stall rule of every request
// with another address: the mirror is asked first, and when it has given no
// answer within the shared client's stall limit (it hangs, or drips its
// reply) or a failed one, the official API is asked as well and the first
// usable answer wins. A mirror that answers in time is the only one asked.
// With both failed, the mirror's failure. An answer still on its way when
// the other has won finishes on its own thread and is dropped.
Result<std::string> mirrorThenOfficial(const Ask& mirror, const Ask& official) {
  // Owned jointly by the caller and both threads through the shared_ptr below. The caller returns
  // as soon as one side has won, so the losing thread must still find the mutex and its slot
  // alive.
  struct Race {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::string>> mirror, official;
    std::atomic<bool> over{false};
  };
  auto race = std::make_shared<Race>();
  auto run = [race](Ask ask, bool isMirror) {
    std::thread([race, ask = std::move(ask), isMirror] {
      // The request runs before the lock is taken; holding the mutex during it would block the
      // caller's timed wait and the other side's answer.
      auto r = ask(race->over);
      std::lock_guard lk(race->mu);
      (isMirror ? race->mirror : race->official) = std::move(r);
      race->cv.notify_all();
    }).detach();
  };
  auto won = [](const std::optional<Result<std::string>>& r) { return r && r->ok(); };
  // A mirror that kept silent a moment ago gets no head start: the official
  // API goes first and the mirror follows after the stall limit.
  const bool quiet = mirrorRecentlyQuiet();
  // The second argument says which slot the answer goes to and must match the request passed, or a
  // mirror answer would be booked as the official one.
  run(quiet ? official : mirror, !quiet);
  std::unique_lock lk(race->mu);
  auto& first = quiet ? race->official : race->mirror;
  // The predicate is checked before sleeping, so an answer that arrived before this line is not
  // missed. A failed answer ends the wait too, and the second host is then asked without waiting
  // out the stall limit.
  race->cv.wait_for(lk, netx::GetTuning().stall, [&] { return first.has_value(); });
  if (won(first)) return std::move(*first);
  // Only silence is noted, not a quick failure. A call that itself began with the official API
  // leaves the mark alone, so the minute is not prolonged by it.
  if (!quiet && !first) noteMirrorQuiet(true);
  run(quiet ? mirror : official, quiet);
  // Ends at the first success or once both have answered; a single failure keeps waiting for the
  // other side. There is no time limit here, so it counts on each request ending by itself. The
  // lock is still held when the second thread starts and is released by this wait.
  race->cv.wait(lk, [&] { return won(race->mirror) || won(race->official) || (race->mirror && race->official); });
  // Read by fetch between attempts, so a losing GET stops retrying.
  race->over = true;
  // The mirror is looked at first, so it is preferred if both have succeeded by now. A win,
  // however late, clears the mark and gives it back its head start.
  if (won(race->mirror)) {
    noteMirrorQuiet(false);
    return std::move(*race->mirror);
  }
  if (won(race->official)) return std::move(*race->official);
  return std::move(*race->mirror);
}
}  // namespace

Result<std::string> Client::get(const std::string& path, std::chrono::milliseconds timeout,
                                const Readable& readable) const {
  // Everything is captured by value, because the request may outlive this call on a detached
  // thread. The readability check sits outside fetch: an unreadable 200 is not retried on the same
  // host but does bring in the other one.
  auto ask = [path, timeout, readable](const std::string& base) -> Ask {
    return [url = base + path, timeout, readable](const std::atomic<bool>& over) {
      return readableOr(fetch(url, timeout, &over).body, url, readable);
    };
  };
  // Runs on the caller's own thread; the flag stays false, so all three attempts are available.
  if (!Mirror) return ask(Base)(std::atomic<bool>{false});
  // The mirror may lag behind the service, so even its "not found" is asked
  // of the official API once more (which answers a 404 without retries).
  return mirrorThenOfficial(ask(Base), ask(OfficialBase()));
}

Result<std::string> Client::postJSON(const std::string& path, const json& body, const Readable& readable) const {
  // The body is turned into text once and both hosts receive the same bytes. The lambda keeps its
  // own copy of it, since the string_view passed to PostJSON must point at memory that outlives
  // the caller. The flag is ignored here, so a losing POST is not cut short.
  auto ask = [path, text = body.dump(), readable](const std::string& base) -> Ask {
    return [url = base + path, text, readable](const std::atomic<bool>&) {
      return readableOr(netx::PostJSON(url, 30s, std::string_view(text)), url, readable);
    };
  };
  if (!Mirror) return ask(Base)(std::atomic<bool>{false});
  return mirrorThenOfficial(ask(Base), ask(OfficialBase()));
}

// Asks both hosts at the same moment, with no head start and without reading or changing the
// mirror's silence mark. It costs a second request each time but does not wait for a stall to
// show. Without the mirror it is a plain fetch.
Result<std::string> Client::getRace(const std::string& path, std::chrono::milliseconds timeout,
                                    const Readable& readable) const {
  if (!Mirror) return readableOr(fetch(Base + path, timeout).body, Base + path, readable);
  // A queue with room for both answers: the loser finishes on its own thread
  // and drops its result here without anyone waiting for it.
  struct Queue {
    std::mutex mu;
    std::condition_variable cv;
    std::deque<Result<std::string>> items;
    std::atomic<bool> over{false};  // an answer has won: the loser asks no more
  };
  auto q = std::make_shared<Queue>();
  for (const std::string& url : {Base + path, OfficialBase() + path}) {
    // The url is copied into the thread; the loop's temporary strings are gone once the loop ends.
    std::thread([q, url, timeout, readable] {
      // An empty body stays a success here: the race tells it apart itself.
      auto r = fetch(url, timeout, &q->over).body;
      if (r && !r->empty()) r = readableOr(std::move(r), url, readable);
      std::lock_guard lk(q->mu);
      q->items.push_back(std::move(r));
      // One wake-up is enough, as the caller is the only one waiting on this queue.
      q->cv.notify_one();
    }).detach();
  }
  std::optional<Result<std::string>> last;
  // Two rounds match the two threads, which push one result each, failures included. A thread that
  // left without pushing would make the second wait endless.
  for (int i = 0; i < 2; ++i) {
    std::unique_lock lk(q->mu);
    q->cv.wait(lk, [&] { return !q->items.empty(); });
    auto r = std::move(q->items.front());
    q->items.pop_front();
    lk.unlock();
    // An empty body is passed over like a failure, while the text [] is two characters long and
    // wins as an empty version list.
    if (r && !r->empty()) {
      q->over = true;
      return r;
    }
    last = std::move(r);
  }
  // When both lose, the error is that of the slower host, not necessarily the mirror's. If the
  // later answer was an empty body there is no error to hand on, and the general message below is
  // used.
  if (last && !*last) return last->error();
  return Error("版本列表获取失败");
}

namespace {
// ["<prefix><value>"]: the value goes in as it is.
std::string facet(const std::string& prefix, const std::string& value) { return "[\"" + prefix + value + "\"]"; }
// An empty value and "all" both mean no restriction.
bool filtered(const std::string& v) { return !v.empty() && v != "all"; }
}  // namespace

Result<SearchResult> Client::Search(const std::string& query, const std::string& projectType,
                                    const std::string& category, const std::string& gameVersion,
                                    const std::string& index, std::int64_t offset, std::int64_t limit) const {
  std::vector<std::pair<std::string, std::string>> q;
  if (!query.empty()) q.emplace_back("query", query);
  // Each filter gets an inner array of its own, which Modrinth combines with AND. Type mod and
  // game version 1.20.1 give [["project_type:mod"],["versions:1.20.1"]]; with no filter set the
  // parameter is left out.
  std::vector<std::string> facets;
  if (filtered(projectType)) facets.push_back(facet("project_type:", projectType));
  if (filtered(category)) facets.push_back(facet("categories:", category));
  if (filtered(gameVersion)) facets.push_back(facet("versions:", gameVersion));
  if (!facets.empty()) {
    std::string all = "[";
    for (size_t i = 0; i < facets.size(); ++i) all += (i ? "," : "") + facets[i];
    q.emplace_back("facets", all + "]");
  }
  q.emplace_back("index", index.empty() ? "relevance" : index);
  q.emplace_back("offset", std::to_string(offset));
  q.emplace_back("limit", std::to_string(limit));
  // The check makes a full trial parse and throws the result away, so the winning body is parsed
  // again below. The price is a second parse; the gain is that a host with a broken reply cannot
  // win.
  auto body = get("/search?" + util::EncodeQuery(std::move(q)), 25s,
                  [](std::string_view b) { return ParseSearch(b).ok(); });
  if (!body) return body.error();
  return ParseSearch(*body);
}

// The shared lock is dropped before the request, so slow lookups do not block others. Two threads
// that miss on the same key may therefore both fetch, and the later one replaces the entry.
// Failures are not stored and are asked again next time.
Result<Project> Client::GetProject(const std::string& idOrSlug) const {
  {
    std::shared_lock lk(cache().mu);
    auto it = cache().byKey.find(idOrSlug);
    if (it != cache().byKey.end()) return *it->second;
  }
  auto body = get("/project/" + util::PathEscape(idOrSlug), 25s,
                  [](std::string_view b) { return ParseProject(b).ok(); });
  if (!body) return body.error();
  auto p = ParseProject(*body);
  if (!p) return p.error();
  {
    std::unique_lock lk(cache().mu);
    // Stores a copy for the cache and returns the caller's own, so changes to the returned project
    // do not reach the cache.
    cache().byKey[idOrSlug] = std::make_shared<const Project>(*p);
  }
  return p;
}

Result<std::vector<Version>> Client::Versions(const std::string& idOrSlug, const std::string& gameVersion,
                                              const std::string& loader) const {
  std::vector<std::pair<std::string, std::string>> q;
  if (filtered(gameVersion)) q.emplace_back("game_versions", "[\"" + gameVersion + "\"]");
  if (filtered(loader)) q.emplace_back("loaders", "[\"" + loader + "\"]");
  std::string path = "/project/" + util::PathEscape(idOrSlug) + "/version";
  if (!q.empty()) path += "?" + util::EncodeQuery(std::move(q));
  auto body = getRace(path, 40s, [](std::string_view b) { return ParseVersions(b).ok(); });
  if (!body) return body.error();
  auto list = ParseVersions(*body);
  if (!list) return list.error();
  // Puts the greatest publication date first, whatever order the winning host used; versions with
  // equal dates keep the order of the reply.
  std::stable_sort(list->begin(), list->end(),
                   [](const Version& a, const Version& b) { return a.DatePublished > b.DatePublished; });
  return list;
}

Result<Version> Client::VersionByID(const std::string& id) const {
  auto body = get("/version/" + util::PathEscape(id), 25s,
                  [](std::string_view b) { return ParseVersion(b).ok(); });
  if (!body) return body.error();
  return ParseVersion(*body);
}

// The mirror's file address is built from the two ids and the file name: project AAA, version BBB
// and a.jar give MirrorFiles() followed by /AAA/versions/BBB/a.jar. If either id is missing no
// such path can be formed, and the file's own address is used.
std::string Client::DownloadURL(const Version& v, const File& f) const {
  if (!Mirror || v.ProjectID.empty() || v.ID.empty()) return f.URL;
  return MirrorFiles() + "/" + v.ProjectID + "/versions/" + v.ID + "/" + util::PathEscape(f.Filename);
}

Result<std::map<std::string, UpdateInfo>> Client::CheckUpdates(const std::vector<std::string>& hashes,
                                                               const std::string& gameVersion,
                                                               const std::string& loader) const {
  // Nothing to ask means an empty answer without touching the network.
  if (hashes.empty()) return std::map<std::string, UpdateInfo>{};
  // The algorithm is fixed, so callers must pass SHA-1 digests.
  json body{{"hashes", hashes}, {"algorithm", "sha1"}, {"game_versions", json::array({gameVersion})}};
  // An empty loader or "vanilla" sends no loader restriction at all.
  if (!loader.empty() && loader != "vanilla") body["loaders"] = json::array({loader});
  auto reply = postJSON("/version_files/update", body, [](std::string_view b) { return ParseUpdates(b).ok(); });
  if (!reply) return reply.error();
  return ParseUpdates(*reply);
}

// Tells which version each file hash belongs to, again by SHA-1. Hashes absent from the reply, or
// null in it, are absent from the result.
Result<std::map<std::string, Version>> Client::VersionsByHashes(const std::vector<std::string>& hashes) const {
  if (hashes.empty()) return std::map<std::string, Version>{};
  json body{{"hashes", hashes}, {"algorithm", "sha1"}};
  auto reply = postJSON("/version_files", body, [](std::string_view b) { return ParseVersionMap(b).ok(); });
  if (!reply) return reply.error();
  return ParseVersionMap(*reply);
}

// Goes to the mirror's translation route whatever a client's Mirror setting is, with no official
// address to fall back on. Results are not cached here, so each call is a new request.
Result<std::string> Translate(const std::string& projectID) {
  auto body = netx::Get(MirrorTranslate() + util::PathEscape(projectID), 15s);
  if (!body) return body.error();
  return decodeBody<std::string>(*body, [](const json& j, std::string& out) {
    needObject(j);
    util::Get(j, "translated", out);
  });
}

}  // namespace modrinth
