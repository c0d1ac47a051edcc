#pragma once
// File-transfer jobs of package netx. Every Start* function runs on the
// engine thread and reports through its callback, also on that thread.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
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

// How a transfer meets a stall (no reply headers or no body bytes for the
// stall limit). A quick transfer has another mirror waiting: it gives its
// address up at the first stall, without the further attempts, and sets
// *stalled. A patient one is the last resort: it waits the idle limit and
// retries as any failure.
struct StallMode {
  bool quick = false;
  std::shared_ptr<bool> stalled;  // engine thread only
  void note() const {
    if (stalled) *stalled = true;
  }
};
// The error of a quick transfer that gave its address up.
util::Error StallError(const std::string& url);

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
// The origins that stalled during one batch (engine thread only): their
// addresses go last for the batch's later files.
using StalledSet = std::shared_ptr<std::set<std::string>>;

void StartDownloadAny(std::vector<std::string> urls, const std::string& target, Progress progress,
                      const Expect& expect, URLFn done, StalledSet stalled = {});
void StartTracked(std::vector<std::string> urls, const std::string& target, const std::string& note,
                  Progress progress, const Expect& expect, URLFn done, StalledSet stalled = {});

}  // namespace netx::detail
