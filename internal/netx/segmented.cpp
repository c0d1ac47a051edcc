// Large files from range-capable servers, fetched as parallel byte ranges
// into <target>.parts/part-<i> and joined when every range is complete. The
// plan in <target>.parts/meta.json lets a later run continue with only the
// missing bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "dl/dl.h"
#include "netx/endpoints.h"
#include "netx/engine.h"
#include "netx/kcopy.h"
#include "netx/transfer.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/strings.h"
#include "util/sys.h"

namespace netx::detail {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace {

constexpr int64_t kMiB = int64_t{1} << 20;
constexpr int kWorkerAttempts = 4;
constexpr auto kSegmentReportEvery = std::chrono::milliseconds(150);
// How often a file looks whether its host went silent (with an address
// waiting) and whether a connection is free for half a range, and how many
// probes of the waiting address may lose to the first host's next byte
// before only the stall limit decides (a line that pauses again and again
// is not worth a request at every pause).
constexpr auto kSegTick = std::chrono::milliseconds(100);
constexpr int kMaxLostProbes = 4;
// While fewer ranges run than the file started with, the range that would
// take longest to finish at its own speed is cut in two and its upper half
// asked for on the free connection, so that the file ends when its bytes
// are in, not when its slowest range does: a host that served some ranges
// faster than others, or ranges continued on another mirror from uneven
// points, would otherwise leave one connection working alone. Worth it
// only where the half still takes longer than a new request's round trip:
// half a second, at least 256 KiB a half, and no more than twice the ranges
// of the plan.
constexpr double kSplitWorthSeconds = 0.5;
constexpr int64_t kMinHalf = 256 * 1024;
constexpr size_t kMaxParts = 32;

struct Range {
  int64_t start;
  int64_t end;  // inclusive
  int64_t len() const { return end - start + 1; }
};

struct Plan {
  std::string url;
  int64_t size = 0;
  std::string etag;
  // The published checksum of the file ("sha1:<hex>"...), when there is
  // one: the same size and checksum are the same file on any mirror, so its
  // ranges continue there instead of starting over.
  std::string hash;
  std::vector<Range> parts;
};

std::string hashKey(const Expect& e) {
  if (!e.sha1.empty()) return "sha1:" + util::ToLower(util::Trim(e.sha1));
  if (!e.sha256.empty()) return "sha256:" + util::ToLower(util::Trim(e.sha256));
  if (!e.sha512.empty()) return "sha512:" + util::ToLower(util::Trim(e.sha512));
  return {};
}

std::string partPath(const std::string& dir, size_t i) { return dir + fmt::format("/part-{}", i); }

// The ranges must cover 0..size-1 without a gap or an overlap; anything
// else cannot be joined. A range that was cut in two keeps its place in
// the list and its upper half comes last, so the list is read by start.
bool coherent(const Plan& p) {
  if (p.size <= 0 || p.parts.empty()) return false;
  std::vector<Range> sorted = p.parts;
  std::sort(sorted.begin(), sorted.end(), [](const Range& a, const Range& b) { return a.start < b.start; });
  int64_t next = 0;
  for (const auto& r : sorted) {
    if (r.start != next || r.end < r.start) return false;
    next = r.end + 1;
  }
  return next == p.size;
}

std::optional<Plan> readPlan(const std::string& text) {
  auto j = util::ParseJSON(text);
  if (!j || !j->is_object()) return std::nullopt;
  Plan p;
  try {
    util::Get(*j, "url", p.url);
    util::Get(*j, "size", p.size);
    util::Get(*j, "etag", p.etag);
    util::Get(*j, "hash", p.hash);
    const util::json* parts = util::Find(*j, "parts");
    if (parts && parts->is_array()) {
      for (const auto& v : *parts) {
        Range r{0, -1};
        util::Get(v, "start", r.start);
        util::Get(v, "end", r.end);
        p.parts.push_back(r);
      }
    }
  } catch (const util::JsonTypeError&) {
    return std::nullopt;
  }
  return p;
}

Status writePlan(const std::string& dir, const Plan& p) {
  util::ojson j;
  j["url"] = p.url;
  j["size"] = p.size;
  if (!p.etag.empty()) j["etag"] = p.etag;
  if (!p.hash.empty()) j["hash"] = p.hash;
  j["parts"] = util::ojson::array();
  for (const auto& r : p.parts) {
    util::ojson o;
    o["start"] = r.start;
    o["end"] = r.end;
    j["parts"].push_back(o);
  }
  std::string tmp = dir + "/meta.json.tmp";
  if (auto st = util::WriteFile(util::U8Path(tmp), util::Pretty(j), 0644); !st) return st;
  if (util::sys::Rename(util::U8Path(tmp), util::U8Path(dir + "/meta.json")) != 0) return Error(Errno("rename", tmp));
  return {};
}

Result<Plan> prepare(const std::string& dir, const std::string& url, int64_t total, const std::string& etag,
                     const std::string& hash) {
  auto text = util::ReadFile(util::U8Path(dir + "/meta.json"));
  if (text) {
    auto p = readPlan(*text);
    if (p && p->url == url && p->size > 0 && (total <= 0 || total == p->size) &&
        (etag.empty() || p->etag.empty() || etag == p->etag) && coherent(*p))
      return *p;
    // Another mirror of the same file: the ranges go on from there (an
    // ETag is one server's own, so it is not compared across servers).
    if (p && p->url != url && !hash.empty() && p->hash == hash && p->size > 0 && (total <= 0 || total == p->size) &&
        coherent(*p)) {
      p->url = url;
      p->etag = etag;
      if (auto st = writePlan(dir, *p); !st) return st.error();
      return *p;
    }
    std::error_code ec;
    util::RemoveAll(util::U8Path(dir), ec);
  }
  if (total <= 0) return UnsupportedError();
  std::error_code ec;
  fs::create_directories(util::U8Path(dir), ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", dir, ec.message()));
  util::sys::Chmod(util::U8Path(dir), 0755);
  int64_t count = std::clamp<int64_t>(total / kMiB, 4, 16);
  count = std::min(count, total);
  int64_t chunk = total / count;
  Plan p{url, total, etag, hash, {}};
  for (int64_t i = 0; i < count; i++) p.parts.push_back({i * chunk, i == count - 1 ? total - 1 : (i + 1) * chunk - 1});
  if (auto st = writePlan(dir, p); !st) return st.error();
  return p;
}

// Appends all of in to out; the bytes copied.
Result<int64_t> copyInto(int in, int out, Hasher& h, const std::string& from, const std::string& to) {
  int64_t copied = 0;
  if (!h.active()) {
    for (;;) {
      int64_t n = KernelCopy(in, out, size_t{64} << 20);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (copied == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP)) break;
        return Error(Errno("copy", from));
      }
      if (n == 0) return copied;
      copied += n;
    }
  }
  std::vector<char> buf(size_t{1} << 20);
  for (;;) {
    ssize_t n = ::read(in, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error(Errno("read", from));
    }
    if (n == 0) return copied;
    h.update(buf.data(), static_cast<size_t>(n));
    if (auto st = WriteAll(out, buf.data(), static_cast<size_t>(n), to); !st) return st.error();
    copied += n;
  }
}

class SegJob : public std::enable_shared_from_this<SegJob> {
 public:
  SegJob(std::string url, std::string target, int64_t total, std::string etag, Progress progress,
         const Expect& expect, StatusFn done, StallMode stall)
      : url_(std::move(url)),
        target_(std::move(target)),
        dir_(target_ + ".parts"),
        part_(target_ + ".part"),
        total_(total),
        etag_(std::move(etag)),
        progress_(std::move(progress)),
        expect_(expect),
        done_(std::move(done)),
        stall_(std::move(stall)) {}

  void start() {
    auto plan = prepare(dir_, url_, total_, etag_, hashKey(expect_));
    if (!plan) return end(plan.error());
    plan_ = std::move(*plan);
    ctl_ = dl::ControlFor(target_);
    if (ctl_ && ctl_->Canceled()) return cancelled();
    if (ctl_) {
      std::weak_ptr<SegJob> w = shared_from_this();
      ctl_->Bind([w] {
        Engine::Instance().Post([w] {
          if (auto s = w.lock()) s->abortAll();
        });
      });
    }
    segs_.resize(plan_.parts.size());
    int64_t have = 0;
    for (size_t i = 0; i < segs_.size(); i++) {
      auto& s = segs_[i];
      s.idx = i;
      s.range = plan_.parts[i];
      s.path = partPath(dir_, i);
      int64_t size = FileSize(s.path);
      if (size > s.range.len()) {
        std::error_code ec;
        fs::resize_file(util::U8Path(s.path), 0, ec);
        size = 0;
      }
      s.have = size;
      have += size;
    }
    {
      std::lock_guard lk(progMu_);
      progDone_ = have;
      if (progress_) {
        progress_(progDone_, plan_.size, {});
        lastReport_ = SteadyClock::now();
        reported_ = true;
      }
    }
    for (auto& s : segs_)
      if (s.have < s.range.len()) pending_++;
    if (pending_ == 0) return judge();
    slots_ = pending_;
    probes_ = stall_.quick && !stall_.next.empty() && OriginOf(Rewrite(stall_.next)) != OriginOf(Rewrite(url_));
    for (auto& s : segs_)
      if (s.have < s.range.len()) attempt(s);
    tick();
  }

 private:
  struct Seg {
    size_t idx = 0;
    Range range{0, -1};
    std::string path;
    int64_t have = 0;
    int n = 0;
    int status = 0;
    int fd = -1;
    // This attempt's start and the bytes it brought: the range's own speed.
    SteadyClock::time_point began{};
    int64_t got = 0;
    bool opened = false;
    bool unsupported = false;
    bool overflow = false;
    std::optional<Error> fatal;
    std::optional<Error> writeErr;
    std::optional<Error> err;
    std::shared_ptr<Exchange> x;
  };

  void end(Status st) {
    auto done = std::move(done_);
    if (done) done(std::move(st));
  }

  void removeAll() {
    std::error_code ec;
    util::RemoveAll(util::U8Path(dir_), ec);
    util::sys::Unlink(util::U8Path(part_));
  }

  void cancelled() {
    removeAll();
    end(CanceledError());
  }

  Error abortError() const { return stalled_ ? (stallErr_ ? *stallErr_ : StallError(url_)) : CanceledError(); }

  void abortAll() {
    aborted_ = true;
    for (auto& s : segs_)
      if (s.x) Engine::Instance().Abort(s.x);
    dropProbe();
  }

  // ---- the probe of the waiting address, and the free connections ----

  bool running() const { return pending_ > 0 && !aborted_ && !stalled_; }

  void tick() {
    if (!running()) return;
    bool paused = false;
    if (ctl_) {
      auto st = ctl_->State();
      paused = st.paused;
    }
    if (paused) {
      // A pause is the player's, not the host's silence.
      flowing_ = false;
    } else {
      if (probes_ && !probe_ && flowing_ && lostProbes_ < kMaxLostProbes &&
          SteadyClock::now() - lastByte_ >= GetTuning().probe)
        startProbe();
      split();
    }
    auto self = shared_from_this();
    Engine::Instance().After(kSegTick, [self] { self->tick(); });
  }

  void startProbe() {
    Seg* seg = nullptr;
    for (auto& s : segs_)
      if (s.x && s.opened && s.have < s.range.len() && (!seg || s.range.len() - s.have > seg->range.len() - seg->have))
        seg = &s;
    if (!seg) return;
    auto x = std::make_shared<Exchange>();
    x->url = stall_.next;
    x->fileTransfer = true;
    Tuning t = GetTuning();
    x->idle = t.idle;
    x->stall = t.stall;
    x->headers.push_back({"Range", fmt::format("bytes={}-{}", seg->range.start + seg->have, seg->range.end)});
    auto self = shared_from_this();
    Exchange* me = x.get();
    x->onHeaders = [self, me](int status, const std::vector<Header>&) { return self->probe_.get() == me && status == 206; };
    x->onData = [self, me](const char*, size_t n) {
      // Still the probe: the first host has sent nothing since it began.
      if (self->probe_.get() == me && n > 0) self->probeWon();
      return DataAction::Stop;
    };
    x->onDone = [self, me](const ExchangeResult&) {
      if (self->probe_.get() != me) return;
      self->probe_.reset();
      self->lostProbes_++;
    };
    probe_ = x;
    Engine::Instance().Submit(x);
  }

  // The first host sent a byte again: the probe has lost.
  void dropProbe() {
    if (!probe_) return;
    auto x = std::move(probe_);
    Engine::Instance().Abort(x);
    lostProbes_++;
  }

  void probeWon() {
    probe_.reset();
    if (!running()) return;
    stalled_ = true;
    stallErr_ = Error(fmt::format("{} 停止了发送，{} 已在回应，已换用", HostOf(url_), HostOf(stall_.next)));
    if (stall_.memo) stall_.memo->stalled(url_, stallErr_->text());
    stall_.note();
    abortAll();
  }

  void add(int64_t n) {
    if (n <= 0) return;
    std::lock_guard lk(progMu_);
    progDone_ += n;
    if (!progress_) return;
    auto now = SteadyClock::now();
    if (!reported_ || now - lastReport_ > kSegmentReportEvery) {
      reported_ = true;
      lastReport_ = now;
      progress_(progDone_, plan_.size, {});
    }
  }

  void attempt(Seg& s) {
    s.n++;
    s.status = 0;
    s.opened = s.unsupported = s.overflow = false;
    s.fatal.reset();
    s.writeErr.reset();
    if (aborted_) return workerDone(s, abortError());
    int64_t size = FileSize(s.path);
    if (size >= s.range.len()) return workerDone(s, {});
    if (auto st = CheckURL(url_); !st) return workerDone(s, st);
    s.have = size;
    s.began = SteadyClock::now();
    s.got = 0;
    auto x = std::make_shared<Exchange>();
    x->url = url_;
    x->fileTransfer = true;
    Tuning t = GetTuning();
    x->idle = t.idle;
    if (stall_.quick) {
      x->stall = t.stall;
      x->floor = t.floor;
      x->floorWindow = t.floorWindow;
    } else {
      x->stall = t.hung;
    }
    x->headers.push_back({"Range", fmt::format("bytes={}-{}", s.range.start + size, s.range.end)});
    auto self = shared_from_this();
    size_t i = s.idx;
    x->onHeaders = [self, i](int status, const std::vector<Header>&) { return self->headers(self->segs_[i], status); };
    x->onData = [self, i](const char* p, size_t n) { return self->data(self->segs_[i], p, n); };
    if (ctl_) {
      x->stillPaused = [ctl = ctl_] {
        auto st = ctl->State();
        return st.paused && !st.canceled;
      };
    }
    x->onDone = [self, i](const ExchangeResult& r) { self->ended(self->segs_[i], r); };
    s.x = x;
    Engine::Instance().Submit(x);
  }

  bool headers(Seg& s, int status) {
    s.status = status;
    if (status == 200) {
      s.unsupported = true;
      return false;
    }
    if (status != 206) return true;
    s.fd = util::sys::Open(util::U8Path(s.path), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (s.fd < 0) {
      s.fatal = Error(Errno("open", s.path));
      return false;
    }
    s.opened = true;
    return true;
  }

  DataAction data(Seg& s, const char* p, size_t n) {
    if (!s.opened) return DataAction::Continue;
    if (ctl_) {
      auto st = ctl_->State();
      if (st.canceled) return DataAction::Stop;
      if (st.paused) return DataAction::Pause;
    }
    int64_t room = s.range.len() - s.have;
    size_t k = static_cast<size_t>(std::min<int64_t>(room, static_cast<int64_t>(n)));
    if (k > 0) {
      if (auto st = WriteAll(s.fd, p, k, s.path); !st) {
        s.writeErr = st.error();
        return DataAction::Stop;
      }
      s.have += static_cast<int64_t>(k);
      s.got += static_cast<int64_t>(k);
      add(static_cast<int64_t>(k));
      if (stall_.quick) {
        lastByte_ = SteadyClock::now();
        flowing_ = true;
        dropProbe();
      }
    }
    if (k < n) {
      // More than the range asked for: the range is complete, the rest is not ours.
      s.overflow = true;
      return DataAction::Stop;
    }
    return DataAction::Continue;
  }

  void ended(Seg& s, const ExchangeResult& r) {
    if (s.fd >= 0) {
      if (::close(s.fd) != 0 && !s.writeErr) s.writeErr = Error(Errno("close", s.path));
      s.fd = -1;
    }
    s.x.reset();
    if (aborted_ || (ctl_ && ctl_->Canceled())) return workerDone(s, abortError());
    if (r.stalled) {
      // One stalled or crawling range gives the whole mirror up while
      // another waits (a silent host, when none waits); the ranges stay on
      // disk for the next mirror of the same file or a later try.
      stalled_ = true;
      if (!stall_.quick)
        stallErr_ = HungError(url_);
      else
        stallErr_ = r.slow ? SlowError(url_) : StallError(url_);
      if (stall_.quick && stall_.memo) stall_.memo->stalled(url_, stallErr_->text());
      stall_.note();
      abortAll();
      return workerDone(s, *stallErr_);
    }
    if (s.unsupported) return workerDone(s, UnsupportedError());
    if (s.fatal) return workerDone(s, *s.fatal);
    if (!r.headersDone) {
      s.err = Error(r.error);
      if (stall_.quick) return giveUp(s);
      return retry(s, true);
    }
    if (s.status == 416) {
      s.err = Error("范围请求无效");
      return retry(s, false);
    }
    if (s.status != 206) {
      s.err = StatusError(s.status, url_);
      return retry(s, true);
    }
    if (s.writeErr) {
      s.err = *s.writeErr;
      return retry(s, true);
    }
    if (!s.overflow && (!r.transportOK() || r.stopped)) {
      s.err = Error(r.error);
      // With another address waiting, a cut range is asked for again at
      // once; cut again before a byte, the host is given up for this file
      // and its ranges go on there, instead of three more waits here.
      if (stall_.quick && !r.stopped) {
        if (r.bodyBytes == 0) return giveUp(s);
        return retry(s, false);
      }
      return retry(s, true);
    }
    if (FileSize(s.path) >= s.range.len()) return workerDone(s, {});
    retry(s, false);
  }

  // The mirror is left for the waiting address, keeping every range on disk
  // (as at a stall, without the patient retry's note).
  void giveUp(Seg& s) {
    if (!stalled_) {
      stalled_ = true;
      stallErr_ = Error(fmt::format("{} 中断了连接，已换用其他地址", HostOf(url_)));
      if (stall_.memo) stall_.memo->stalled(url_, stallErr_->text());
      abortAll();
    }
    workerDone(s, *stallErr_);
  }

  void retry(Seg& s, bool wait) {
    if (s.n >= kWorkerAttempts) return workerDone(s, s.err ? *s.err : Error("分段下载失败"));
    if (!wait) return attempt(s);
    auto self = shared_from_this();
    size_t i = s.idx;
    Engine::Instance().After(GetTuning().downloadStep * s.n, [self, i] { self->attempt(self->segs_[i]); });
  }

  void workerDone(Seg&, Status st) {
    if (!st) errors_.push_back(st.error());
    if (--pending_ == 0) return judge();
    if (st) split();
  }

  size_t runningRanges() const {
    size_t n = 0;
    for (const auto& s : segs_)
      if (s.x) n++;
    return n;
  }

  // While fewer ranges run than the file started with, cuts the one that
  // would take longest to finish in two (see kSplitWorthSeconds); the plan
  // on disk names the halves before the upper one is asked for, so a later
  // run continues both.
  void split() {
    if (!running() || segs_.size() >= kMaxParts || runningRanges() >= slots_) return;
    if (ctl_ && ctl_->State().paused) return;
    auto now = SteadyClock::now();
    Seg* best = nullptr;
    double bestSeconds = kSplitWorthSeconds;
    for (auto& s : segs_) {
      int64_t left = s.range.len() - s.have;
      if (!s.x || !s.opened || s.got <= 0 || left < 2 * kMinHalf) continue;
      double spent = std::chrono::duration<double>(now - s.began).count();
      if (spent <= 0) continue;
      double seconds = static_cast<double>(left) * spent / static_cast<double>(s.got);
      if (seconds >= bestSeconds) {
        best = &s;
        bestSeconds = seconds;
      }
    }
    if (!best) return;
    const int64_t mid = best->range.start + best->have + (best->range.len() - best->have) / 2;
    const Range upper{mid, best->range.end};
    Plan next = plan_;
    next.parts[best->idx].end = mid - 1;
    next.parts.push_back(upper);
    const std::string path = partPath(dir_, next.parts.size() - 1);
    util::sys::Unlink(util::U8Path(path));
    if (!writePlan(dir_, next)) return;  // the range simply runs on whole
    plan_ = std::move(next);
    // Its transfer stops at the new end by itself: the bytes past it are
    // the new range's.
    best->range.end = mid - 1;
    Seg& half = segs_.emplace_back();
    half.idx = segs_.size() - 1;
    half.range = upper;
    half.path = path;
    pending_++;
    attempt(half);
  }

  void judge() {
    std::optional<Error> kept;
    for (const auto& e : errors_) {
      if (IsUnsupported(e) || IsCanceled(e)) {
        kept = e;
        break;
      }
      if (!kept) kept = e;
    }
    bool canceled = (ctl_ && ctl_->Canceled()) || (!stalled_ && kept && IsCanceled(*kept));
    if (ctl_) ctl_->Unbind();
    if (canceled) return cancelled();
    if (stalled_) return end(abortError());
    if (kept && IsUnsupported(*kept)) {
      std::error_code ec;
      util::RemoveAll(util::U8Path(dir_), ec);
      return end(*kept);
    }
    if (kept) return end(*kept);
    // Joining copies whole files: it runs beside the transfer loop, not on
    // it. Callbacks stay on the loop's thread, like every other report.
    auto self = shared_from_this();
    std::thread([self] {
      Status st = self->join();
      Engine::Instance().Post([self, st] { self->place(st); });
    }).detach();
  }

  void place(Status joined) {
    if (!joined) return end(joined);
    {
      std::lock_guard lk(progMu_);
      if (progress_) progress_(plan_.size, plan_.size, {});
    }
    if (util::sys::Rename(util::U8Path(part_), util::U8Path(target_)) != 0) return end(Error(Errno("rename", part_)));
    std::error_code ec;
    util::RemoveAll(util::U8Path(dir_), ec);
    end({});
  }

  Status join() {
    int out = util::sys::Open(util::U8Path(part_), O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (out < 0) return Error(Errno("open", part_));
    Hasher h(expect_);
    std::vector<const Seg*> order;
    for (const auto& s : segs_) order.push_back(&s);
    std::sort(order.begin(), order.end(), [](const Seg* a, const Seg* b) { return a->range.start < b->range.start; });
    for (const Seg* sp : order) {
      const Seg& s = *sp;
      int in = util::sys::Open(util::U8Path(s.path), O_RDONLY);
      if (in < 0) {
        Error e(Errno("open", s.path));
        ::close(out);
        return e;
      }
      auto copied = copyInto(in, out, h, s.path, part_);
      ::close(in);
      if (!copied) {
        ::close(out);
        return copied.error();
      }
      if (*copied != s.range.len()) {
        ::close(out);
        return Error(fmt::format("分段 {} 不完整: {}/{}", s.idx, *copied, s.range.len()));
      }
    }
    if (::close(out) != 0) return Error(Errno("close", part_));
    if (h.active()) {
      if (auto st = h.check(); !st) {
        Error err = BadFileError(part_, expect_, url_, plan_.size, st.error());
        removeAll();
        return err;
      }
    } else if (auto st = CheckForm(part_, expect_, url_, plan_.size); !st) {
      removeAll();
      return st;
    }
    return {};
  }

  std::string url_, target_, dir_, part_;
  int64_t total_;
  std::string etag_;
  Progress progress_;
  Expect expect_;
  StatusFn done_;
  StallMode stall_;
  bool stalled_ = false;
  std::optional<Error> stallErr_;
  Plan plan_;
  std::shared_ptr<dl::Control> ctl_;
  // A deque: a range cut in two adds one while callbacks hold references.
  std::deque<Seg> segs_;
  size_t pending_ = 0;
  bool aborted_ = false;
  std::vector<Error> errors_;
  // The first host's latest body byte, whether it sent any since the start
  // or the last pause, and the probe of the waiting address.
  SteadyClock::time_point lastByte_{};
  bool flowing_ = false;
  std::shared_ptr<Exchange> probe_;
  int lostProbes_ = 0;
  bool probes_ = false;  // another address waits to be probed
  size_t slots_ = 0;     // the ranges run at once at the start
  std::mutex progMu_;
  int64_t progDone_ = 0;
  bool reported_ = false;
  SteadyClock::time_point lastReport_{};
};

}  // namespace

void StartSegmented(const std::string& url, const std::string& target, int64_t total, const std::string& etag,
                    Progress progress, const Expect& expect, StatusFn done, StallMode stall) {
  std::make_shared<SegJob>(url, target, total, etag, std::move(progress), expect, std::move(done), std::move(stall))
      ->start();
}

}  // namespace netx::detail
