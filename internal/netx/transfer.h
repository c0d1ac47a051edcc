#pragma once
// File-transfer jobs of package netx. Every Start* function runs on the
// engine thread and reports through its callback, also on that thread.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "netx/engine.h"
#include "netx/netx.h"
#include "util/digest.h"

namespace netx::detail {

// Incremental digests of the checksums a caller expects.
class Hasher {
 public:
  explicit Hasher(const Expect& e);
  ~Hasher();
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  bool active() const { return !algs_.empty(); }
  void update(const void* p, size_t n);
  // Restarts the digests (the file is being written from byte 0 again).
  void reset();
  // Compares the digests with the expected values; ends the digests.
  util::Status check();

 private:
  struct Alg {
    std::unique_ptr<util::DigestState> state;
    std::string want;
    const char* name;
  };
  std::vector<Alg> algs_;
};

// Feeds the first bytes of a file (all of it when limit < 0) to h.
util::Status HashFile(const std::string& path, Hasher& h, int64_t limit = -1);

// What building a request checks: a parsable http or https address.
util::Status CheckURL(const std::string& url);

int64_t FileSize(const std::string& path);
util::Status WriteAll(int fd, const char* p, size_t n, const std::string& path);
util::Error CanceledError();
util::Error UnsupportedError();
bool IsUnsupported(const util::Error& e);
std::string Errno(const char* what, const std::string& path);

// What one batch learns about its mirrors (engine thread only). A host that
// stalls, crawls, or fails several files the same way (refused, 404, 503,
// wrong bytes) goes last for the batch's later files, and the files that
// are still trying it with another address waiting give it up at once.
class MirrorMemo {
 public:
  // Files that must fail alike before their host goes last: one file's 404
  // is that file's business, three are the host's.
  static constexpr size_t kLearnAfter = 3;
  // A file (target) failed on url for cause; text: the error, for the log.
  void failed(const std::string& url, const std::string& target, const std::string& cause, const std::string& text);
  // The host stalled or crawled: last at once.
  void stalled(const std::string& url, const std::string& why);
  bool last(const std::string& url) const;
  bool any() const { return !last_.empty(); }

 private:
  void demote(const std::string& origin, const std::string& line);
  std::set<std::string> last_;
  std::map<std::pair<std::string, std::string>, std::set<std::string>> fails_;
};
using Memo = std::shared_ptr<MirrorMemo>;
// The cause of a transport failure (a libcurl code) for the memory: "host
// <n>" for a host that cannot be reached at all (refused, not found, TLS
// refused), which holds for every file; "net <n>" otherwise.
std::string FailureCause(int code);

// How a transfer meets a stall (no reply headers or no body bytes for the
// stall limit) or a crawl (below the speed floor). A quick transfer has
// another mirror waiting: it gives its address up at the first stall or
// crawl, without the further attempts, and sets *stalled; it also gives up
// at once when its batch has learnt that the host fails. A patient one is
// the last resort: no floor, and only a host silent for the hung limit
// ends it, without a further attempt.
struct StallMode {
  bool quick = false;
  std::shared_ptr<bool> stalled;  // engine thread only
  Memo memo;                      // the batch's memory; may be empty
  std::string next;               // a quick transfer's waiting address
  void note() const {
    if (stalled) *stalled = true;
  }
  // A failed attempt, told to the batch; true when the address should be
  // given up now.
  bool failed(const std::string& url, const std::string& target, const std::string& cause,
              const std::string& text) const {
    if (memo) memo->failed(url, target, cause, text);
    return giveUp(url);
  }
  bool giveUp(const std::string& url) const { return quick && memo && memo->last(url); }
};
// The error of a quick transfer that gave its address up after a stall.
util::Error StallError(const std::string& url);
// The error of a transfer whose host kept silent for the hung limit.
util::Error HungError(const std::string& url);
// The error of a quick transfer that left a host below the speed floor.
util::Error SlowError(const std::string& url);

// Hosts that kept silent (a stall or the hung limit without a byte) in the
// last minute, over all requests of the process: a new request or file
// asks them after its other addresses. A byte from the host clears it.
void NoteSilent(const std::string& url, bool silent);
bool RecentlySilent(const std::string& url);

// Checks what can be checked of a finished file before it is placed (the
// size and form that expect names); url: where it came from, named in the
// error. bytes: its size.
util::Status CheckForm(const std::string& path, const Expect& expect, const std::string& url, int64_t bytes);
// The player's text for a downloaded file that failed its checksum: a web
// page, a compressed body or a cut file, naming the host, else hashErr with
// the host.
util::Error BadFileError(const std::string& path, const Expect& expect, const std::string& url, int64_t bytes,
                         const util::Error& hashErr);

struct SegHint {
  int64_t total = 0;
  std::string etag;
};

using StatusFn = std::function<void(util::Status)>;
using URLFn = std::function<void(util::Result<std::string>)>;

// Checks a file against expect on a worker thread; done runs on the engine thread.
void VerifyAsync(const std::string& path, const Expect& expect, StatusFn done);

void StartSegmented(const std::string& url, const std::string& target, int64_t total, const std::string& etag,
                    Progress progress, const Expect& expect, StatusFn done, StallMode stall = {});
void StartDownload(const std::string& url, const std::string& target, Progress progress, const Expect& expect,
                   StatusFn done, StallMode stall = {});
using StalledSet = Memo;

void StartDownloadAny(std::vector<std::string> urls, const std::string& target, Progress progress,
                      const Expect& expect, URLFn done, StalledSet stalled = {});
void StartTracked(std::vector<std::string> urls, const std::string& target, const std::string& note,
                  Progress progress, const Expect& expect, URLFn done, StalledSet stalled = {});

}  // namespace netx::detail
