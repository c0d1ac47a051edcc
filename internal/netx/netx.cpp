// Single-stream downloads, mirror fallback, the downloads-page relay, the
// same-target serialisation and batches.
#include "netx/netx.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <deque>
#include <filesystem>
#include <future>
#include <unordered_map>

#include <fmt/format.h>

#include "dl/dl.h"
#include "netx/env.h"
#include "netx/transfer.h"
#include "util/digest.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/fs.h"

namespace netx {

namespace fs = std::filesystem;
using util::Error;
using util::Result;
using util::Status;

namespace detail {

// ---- helpers ----

Hasher::Hasher(const Expect& e) {
  auto add = [&](const std::string& want, util::DigestKind kind, const char* name) {
    if (want.empty()) return;
    algs_.push_back({std::make_unique<util::DigestState>(kind), util::ToLower(util::Trim(want)), name});
  };
  add(e.sha1, util::DigestKind::SHA1, "SHA-1");
  add(e.sha256, util::DigestKind::SHA256, "SHA-256");
  add(e.sha512, util::DigestKind::SHA512, "SHA-512");
}

Hasher::~Hasher() = default;

void Hasher::reset() {
  for (auto& a : algs_) a.state->Reset();
}

void Hasher::update(const void* p, size_t n) {
  for (auto& a : algs_) a.state->Update(p, n);
}

Status Hasher::check() {
  for (auto& a : algs_) {
    std::string got = a.state->FinalHex();
    if (got != a.want) return Error(fmt::format("文件校验失败: {} 应为 {}，实际为 {}", a.name, a.want, got));
  }
  return {};
}

// The buffer a thread reads files into for their checksums. It is kept as
// a key's value, not as a thread_local object: the key's destructor is
// handed the buffer itself at the thread's end, where a thread_local
// object's destructor could run on storage already freed (mingw-w64's
// emulated TLS frees it first).
constexpr size_t kBuf = size_t{1} << 20;
char* threadBuffer() {
  static const pthread_key_t key = [] {
    pthread_key_t k;
    (void)pthread_key_create(&k, [](void* p) { delete[] static_cast<char*>(p); });
    return k;
  }();
  auto* p = static_cast<char*>(pthread_getspecific(key));
  if (!p) {
    p = new char[kBuf];
    (void)pthread_setspecific(key, p);
  }
  return p;
}

Status HashFile(const std::string& path, Hasher& h, int64_t limit) {
  int fd = util::sys::Open(util::U8Path(path), O_RDONLY);
  if (fd < 0) return Error(Errno("open", path));
  // One buffer per thread for every file it checks, never zero-filled.
  char* buf = threadBuffer();
  int64_t left = limit;
  Status st;
  while (limit < 0 || left > 0) {
    size_t want = limit < 0 ? kBuf : static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(kBuf)));
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      st = Error(Errno("read", path));
      break;
    }
    if (n == 0) break;
    h.update(buf, static_cast<size_t>(n));
    left -= n;
  }
  ::close(fd);
  return st;
}

int64_t FileSize(const std::string& path) {
  util::sys::StatInfo si;
  if (util::sys::Stat(util::U8Path(path), &si) != 0) return 0;
  return si.size;
}

std::string Errno(const char* what, const std::string& path) {
  return fmt::format("{} {}: {}", what, path, std::strerror(errno));
}

Status WriteAll(int fd, const char* p, size_t n, const std::string& path) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return Error(Errno("write", path));
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return {};
}

namespace {

// A few threads that compute digests of finished files.
class VerifyPool {
 public:
  static VerifyPool& Instance() {
    static VerifyPool* p = new VerifyPool();  // lives as long as the process
    return *p;
  }
  void Run(std::function<void()> fn) {
    {
      std::lock_guard lk(mu_);
      queue_.push_back(std::move(fn));
    }
    cv_.notify_one();
  }

 private:
  VerifyPool() {
    unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u);
    for (unsigned i = 0; i < n; i++) std::thread([this] { work(); }).detach();
  }
  void work() {
    NameThread("netx-verify");
    for (;;) {
      std::function<void()> fn;
      {
        std::unique_lock lk(mu_);
        cv_.wait(lk, [this] { return !queue_.empty(); });
        fn = std::move(queue_.front());
        queue_.pop_front();
      }
      fn();
    }
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace

void VerifyAsync(const std::string& path, const Expect& expect, StatusFn done) {
  VerifyPool::Instance().Run([path, expect, done = std::move(done)]() mutable {
    Status st = VerifyFile(path, expect);
    Engine::Instance().Post([st, done = std::move(done)] { done(st); });
  });
}

Error CanceledError() { return Error(std::string(kErrCanceled)); }
Error StallError(const std::string& url) {
  return Error(fmt::format("{} 在 {} 秒内没有任何回应", HostOf(url),
                           std::chrono::duration<double>(GetTuning().stall).count()));
}
Error HungError(const std::string& url) {
  return Error(fmt::format("{} 在 {} 秒内没有任何回应，请检查网络或换一个下载源", HostOf(url),
                           std::chrono::duration<double>(GetTuning().hung).count()));
}
Error SlowError(const std::string& url) {
  auto t = GetTuning();
  return Error(fmt::format("{} 的速度在 {} 秒内低于 {} KB/s，已换用其他地址", HostOf(url),
                           std::chrono::duration<double>(t.floorWindow).count(), t.floor / 1024));
}

// ---- what a batch learns ----

std::string FailureCause(int code) {
  switch (code) {
    case 6:   // CURLE_COULDNT_RESOLVE_HOST
    case 7:   // CURLE_COULDNT_CONNECT
    case 35:  // CURLE_SSL_CONNECT_ERROR
    case 60:  // CURLE_PEER_FAILED_VERIFICATION
      return fmt::format("host {}", code);
    default:
      return fmt::format("net {}", code);
  }
}

void MirrorMemo::demote(const std::string& origin, const std::string& line) {
  if (!last_.insert(origin).second) return;
  util::LogLine(line);
}

void MirrorMemo::failed(const std::string& url, const std::string& target, const std::string& cause,
                        const std::string& text) {
  std::string origin = OriginOf(Rewrite(url));
  if (origin.empty() || last_.count(origin)) return;
  auto& files = fails_[{origin, cause}];
  files.insert(target);
  // A host that refuses connections or cannot be found does so for every
  // file: one is enough to know.
  if (files.size() >= (util::StartsWith(cause, "host ") ? size_t{1} : kLearnAfter))
    demote(origin, fmt::format("{} 在本批次已有 {} 个文件以同样的原因失败（{}），其余文件先用其他地址", HostOf(url),
                               files.size(), text));
}

void MirrorMemo::stalled(const std::string& url, const std::string& why) {
  std::string origin = OriginOf(Rewrite(url));
  if (origin.empty()) return;
  demote(origin, fmt::format("{}，本批次其余文件先用其他地址", why));
}

bool MirrorMemo::last(const std::string& url) const {
  return !last_.empty() && last_.count(OriginOf(Rewrite(url))) > 0;
}

// ---- files that are not what they claim ----

namespace {

std::string readHead(const std::string& path, size_t n) {
  std::string out(n, '\0');
  int fd = util::sys::Open(util::U8Path(path), O_RDONLY);
  if (fd < 0) return {};
  size_t got = 0;
  while (got < n) {
    ssize_t k = ::read(fd, out.data() + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) break;
    got += static_cast<size_t>(k);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

bool looksHTML(std::string_view head) {
  size_t i = 0;
  if (head.substr(0, 3) == "\xEF\xBB\xBF") i = 3;
  while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) i++;
  std::string low = util::ToLower(head.substr(i, 64));
  return util::StartsWith(low, "<!doctype") || util::StartsWith(low, "<html") || util::StartsWith(low, "<head") ||
         util::StartsWith(low, "<body") || util::StartsWith(low, "<title") || util::StartsWith(low, "<?xml") ||
         util::StartsWith(low, "<!--");
}

bool looksGzip(std::string_view head) { return head.size() >= 2 && head[0] == '\x1f' && head[1] == '\x8b'; }

uint32_t be32(std::string_view s, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(s[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(s[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3]));
}

// The web page, compressed body or cut file that a mirror sent instead of
// the file; "" when the bytes look like none of them.
std::string misfit(std::string_view head, const Expect& expect, const std::string& url, int64_t bytes) {
  std::string host = HostOf(url);
  if (looksHTML(head)) return fmt::format("{} 返回了一个网页而不是所需的文件（可能是错误页或登录页）：{}", host, url);
  if (looksGzip(head) && expect.form != Expect::Form::Zip)
    return fmt::format("{} 返回了压缩过的数据而不是原文件：{}", host, url);
  if (expect.size > 0 && bytes >= 0 && bytes < expect.size)
    return fmt::format("{} 返回的文件不完整（{}/{} 字节）：{}", host, bytes, expect.size, url);
  return {};
}

}  // namespace

Status CheckForm(const std::string& path, const Expect& expect, const std::string& url, int64_t bytes) {
  if (expect.size <= 0 && expect.form == Expect::Form::Any) return {};
  std::string head = readHead(path, 512);
  std::string host = HostOf(url);
  if (expect.size > 0 && bytes != expect.size) {
    std::string why = misfit(head, expect, url, bytes);
    if (why.empty()) why = fmt::format("{} 返回的文件大小不符（{}/{} 字节）：{}", host, bytes, expect.size, url);
    return Error("文件校验失败: " + why);
  }
  if (expect.form == Expect::Form::Any) return {};
  bool ok = false;
  if (expect.form == Expect::Form::Zip) {
    ok = head.size() >= 4 && head[0] == 'P' && head[1] == 'K' &&
         ((head[2] == '\x03' && head[3] == '\x04') || (head[2] == '\x05' && head[3] == '\x06'));
  } else {
    // A skin: the PNG signature, then the header chunk with its size.
    static constexpr std::string_view kSig("\x89PNG\r\n\x1a\n", 8);
    ok = head.size() >= 24 && head.substr(0, 8) == kSig && head.substr(12, 4) == "IHDR";
    if (ok) {
      uint32_t w = be32(head, 16), h = be32(head, 20);
      ok = w == 64 && (h == 64 || h == 32);
      if (!ok) return Error(fmt::format("文件校验失败: {} 返回的图片是 {}x{}，不是皮肤（64x64 或 64x32）：{}", host, w, h, url));
    }
  }
  if (ok) return {};
  std::string why = misfit(head, expect, url, bytes);
  if (why.empty())
    why = fmt::format("{} 返回的不是{}：{}", host, expect.form == Expect::Form::Zip ? "有效的 jar/zip 文件" : "PNG 皮肤图片", url);
  return Error("文件校验失败: " + why);
}

Error BadFileError(const std::string& path, const Expect& expect, const std::string& url, int64_t bytes,
                   const Error& hashErr) {
  std::string why = misfit(readHead(path, 512), expect, url, bytes);
  if (!why.empty()) return Error("文件校验失败: " + why);
  return Error(fmt::format("{}（来自 {}）", hashErr.text(), HostOf(url)));
}
Error UnsupportedError() { return Error(std::string(kErrUnsupported)); }
bool IsUnsupported(const Error& e) { return e.text() == kErrUnsupported; }

namespace {

constexpr int64_t kSegmentFrom = int64_t{8} << 20;
constexpr int64_t kInlinePrefix = int64_t{8} << 20;
constexpr auto kReportEvery = std::chrono::milliseconds(150);

int64_t parseLength(const std::string& v) {
  if (v.empty()) return -1;
  int64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

Status makeParent(const std::string& target) {
  fs::path dir = util::U8Path(target).parent_path();
  if (dir.empty()) return {};
  // Most files of a batch land in a folder that is already there: one call
  // tells, without a look at every folder above it.
  if (util::sys::Mkdir(dir, 0755) == 0) {
    util::sys::Chmod(dir, 0755);
    return {};
  }
  if (errno == EEXIST) return {};  // a file in the way fails at the open, by name
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Error(fmt::format("mkdir {}: {}", util::U8String(dir), ec.message()));
  util::sys::Chmod(dir, 0755);
  return {};
}

// ---- one stream ----

// The transfer library hands a body over in pieces of at most 16 KB. A file
// write costs the kernel per call and per page-cache folio, and a folio
// follows the size of the write, so the pieces of a file are gathered into
// blocks of this size before they are written: eight times fewer calls and
// folios. Larger blocks cost more again here (copies that no longer stay in
// the core's cache).
constexpr size_t kWriteBlock = 128 * 1024;
constexpr size_t kSpareBlocks = 16;
// A block that a slow transfer has not filled within this time is written as
// it is: what a killed launcher loses of a file is what its block held, and
// for a transfer this slow a write more is nothing.
constexpr auto kBlockHold = std::chrono::milliseconds(50);
// The memory of the blocks handed to the file thread and not yet written:
// past this the transfer loop waits for it, so a disk slower than the line
// holds the transfers back instead of piling the bytes up in memory.
constexpr size_t kSinkQueue = size_t{2} << 20;

using Block = std::unique_ptr<char[]>;

std::mutex spareMu;
std::vector<Block>& spareBlocks() {
  static auto* blocks = new std::vector<Block>();
  return *blocks;
}

Block takeBlock() {
  {
    std::lock_guard lk(spareMu);
    auto& spare = spareBlocks();
    if (!spare.empty()) {
      auto b = std::move(spare.back());
      spare.pop_back();
      return b;
    }
  }
  return Block(new char[kWriteBlock]);
}

void giveBlock(Block b) {
  if (!b) return;
  std::lock_guard lk(spareMu);
  auto& spare = spareBlocks();
  if (spare.size() < kSpareBlocks) spare.push_back(std::move(b));
}

// One file being received: written and digested by the file thread, in the
// order its blocks were handed over.
struct SinkFile {
  int fd = -1;
  std::string path;
  std::unique_ptr<Hasher> hasher;  // file thread only, once handed over
  std::optional<Error> err;        // file thread only: the first write failure
  std::atomic<bool> failed{false}; // err is set: the loop stops the transfer
};
using SinkFilePtr = std::shared_ptr<SinkFile>;

struct SinkClosed {
  std::optional<Error> writeErr;  // a write or the close failed
  std::optional<Status> digest;   // the digests' verdict, when the file had any
};

// The writes, digests and closes of the files the transfer loop receives,
// on a thread of their own: the loop goes on receiving while another core
// hashes and writes, which is most of an install's work (SHA-1 and the
// page cache together take more of it than the sockets). One queue for all
// files keeps each file's blocks in order; the loop is woken only for a
// file's end, which it needs before it places the file or tries again.
class FileSink {
 public:
  static FileSink& Instance() {
    static FileSink* s = new FileSink();  // lives as long as the process
    return *s;
  }

  // cap: the block's size; a block of kWriteBlock goes back to the spare
  // ones once written.
  void write(const SinkFilePtr& f, Block b, size_t n, size_t cap) {
    std::unique_lock lk(mu_);
    if (queued_ >= kSinkQueue) {
      waitingRoom_ = true;
      room_.wait(lk, [this] { return queued_ < kSinkQueue; });
    }
    queued_ += cap;
    push(lk, Op{f, std::move(b), n, cap, false, {}});
  }

  // After every write handed over before it: closes the file, ends its
  // digests, and runs done on the engine thread.
  void close(const SinkFilePtr& f, std::function<void(SinkClosed)> done) {
    std::unique_lock lk(mu_);
    push(lk, Op{f, nullptr, 0, 0, true, std::move(done)});
  }

 private:
  struct Op {
    SinkFilePtr file;
    Block block;
    size_t n = 0;
    size_t cap = 0;
    bool close = false;
    std::function<void(SinkClosed)> done;
  };

  FileSink() {
    std::thread([this] { work(); }).detach();
  }

  void push(std::unique_lock<std::mutex>& lk, Op op) {
    queue_.push_back(std::move(op));
    bool wake = idle_;
    idle_ = false;
    lk.unlock();
    if (wake) more_.notify_one();
  }

  void work() {
    NameThread("netx-files");
    std::deque<Op> ops;
    for (;;) {
      {
        std::unique_lock lk(mu_);
        while (queue_.empty()) {
          idle_ = true;
          more_.wait(lk);
        }
        ops.swap(queue_);
      }
      size_t written = 0;
      for (auto& op : ops) {
        written += op.cap;
        run(op);
      }
      ops.clear();
      std::unique_lock lk(mu_);
      queued_ -= written;
      if (waitingRoom_ && queued_ < kSinkQueue) {
        waitingRoom_ = false;
        lk.unlock();
        room_.notify_all();
      }
    }
  }

  static void run(Op& op) {
    SinkFile& f = *op.file;
    if (op.block) {
      if (!f.err) {
        if (f.hasher) f.hasher->update(op.block.get(), op.n);
        if (auto st = WriteAll(f.fd, op.block.get(), op.n, f.path); !st) {
          f.err = st.error();
          f.failed = true;
        }
      }
      if (op.cap == kWriteBlock) giveBlock(std::move(op.block));
      op.block.reset();
    }
    if (!op.close) return;
    SinkClosed out;
    if (f.fd >= 0 && ::close(f.fd) != 0 && !f.err) f.err = Error(Errno("close", f.path));
    f.fd = -1;
    out.writeErr = f.err;
    if (f.hasher && !f.err) out.digest = f.hasher->check();
    f.hasher.reset();
    Engine::Instance().Post([done = std::move(op.done), out = std::move(out)]() mutable { done(std::move(out)); });
  }

  std::mutex mu_;
  std::condition_variable more_, room_;
  std::deque<Op> queue_;
  size_t queued_ = 0;
  bool idle_ = false;
  bool waitingRoom_ = false;
};

class SingleJob : public std::enable_shared_from_this<SingleJob> {
 public:
  using DoneFn = std::function<void(Status, std::optional<SegHint>)>;
  SingleJob(std::string url, std::string target, Progress progress, bool noSegment, const Expect& expect,
            DoneFn done, StallMode stall)
      : url_(std::move(url)),
        target_(std::move(target)),
        part_(target_ + ".part"),
        progress_(std::move(progress)),
        noSegment_(noSegment),
        expect_(expect),
        done_(std::move(done)),
        stall_(std::move(stall)) {}

  void start() {
    if (url_.empty()) return end(Error("空下载地址"));
    if (auto st = makeParent(target_); !st) return end(st);
    ctl_ = dl::ControlFor(target_);
    attempt();
  }

 private:
  void end(Status st, std::optional<SegHint> hint = std::nullopt) {
    auto done = std::move(done_);
    if (done) done(std::move(st), std::move(hint));
  }

  void attempt() {
    n_++;
    status_ = 0;
    opened_ = restart_ = resumed_ = false;
    hint_.reset();
    fatal_.reset();
    writeErr_.reset();
    if (ctl_ && ctl_->Canceled()) {
      util::sys::Unlink(util::U8Path(part_));
      return end(CanceledError());
    }
    if (auto st = CheckURL(url_); !st) return end(st);
    // The batch learnt meanwhile that this host fails: the next address.
    if (n_ > 1 && stall_.giveUp(url_)) return end(last_);
    int64_t have = FileSize(part_);
    offset_ = have >= 1 ? have : 0;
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
    if (offset_ > 0) x->headers.push_back({"Range", fmt::format("bytes={}-", offset_)});
    auto self = shared_from_this();
    x->onHeaders = [self](int status, const std::vector<Header>& hs) { return self->headers(status, hs); };
    x->onData = [self](const char* p, size_t n) { return self->data(p, n); };
    if (ctl_) {
      x->stillPaused = [ctl = ctl_] {
        auto s = ctl->State();
        return s.paused && !s.canceled;
      };
    }
    x->onDone = [self](const ExchangeResult& r) { self->ended(r); };
    Engine::Instance().Submit(x);
    if (ctl_) {
      std::weak_ptr<Exchange> wx = x;
      ctl_->Bind([wx] {
        if (auto p = wx.lock()) Engine::Instance().Abort(p);
      });
    }
  }

  bool headers(int status, const std::vector<Header>& hs) {
    status_ = status;
    if (status != 200 && status != 206) return true;
    int64_t length = parseLength(FindHeader(hs, "Content-Length"));
    if (!noSegment_ && n_ == 1 && offset_ == 0 && status == 200 && length >= kSegmentFrom &&
        util::EqualFold(FindHeader(hs, "Accept-Ranges"), "bytes")) {
      hint_ = SegHint{length, FindHeader(hs, "ETag")};
      return false;
    }
    bool append = status == 206 && offset_ > 0;
    if (append) {
      // A range reply that starts elsewhere than the kept bytes end (a
      // server that answers every range from byte 0) would be appended in
      // the wrong place: a reply from byte 0 is taken as the whole file,
      // any other start restarts the file.
      int64_t from = rangeStart(FindHeader(hs, "Content-Range"));
      if (from == 0) {
        util::Logf("{} 的续传回复从第 0 字节开始，{} 从头下载", HostOf(url_), target_);
        append = false;
        offset_ = 0;
      } else if (from != offset_) {
        restart_ = true;
        return false;
      }
    }
    int fd = util::sys::Open(util::U8Path(part_), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0) {
      fatal_ = Error(Errno("open", part_));
      return false;
    }
    file_ = std::make_shared<SinkFile>();
    file_->fd = fd;
    file_->path = part_;
    done_bytes_ = append ? offset_ : 0;
    resumed_ = append;
    total_ = length >= 0 ? length + (append ? offset_ : 0) : -1;
    opened_ = true;
    // The digests follow the bytes as they arrive, so the finished file is
    // never read back; the file thread computes them with the writes. A
    // resumed file first has its kept part read once, here when it is small;
    // a large one is checked whole at the end, off the transfer loop.
    hashed_ = false;
    if (!expect_.empty() && (!append || offset_ <= kInlinePrefix)) {
      auto h = std::make_unique<Hasher>(expect_);
      if (!append || HashFile(part_, *h, offset_)) {
        file_->hasher = std::move(h);
        hashed_ = true;
      }
    }
    lastReport_ = SteadyClock::now();
    return true;
  }

  DataAction data(const char* p, size_t n) {
    if (!opened_) return DataAction::Continue;
    if (ctl_) {
      auto s = ctl_->State();
      if (s.canceled) return DataAction::Stop;
      // A paused transfer's file holds every byte counted so far.
      if (s.paused) {
        flush();
        return DataAction::Pause;
      }
    }
    // A write that failed ends the transfer; its error comes with the close.
    if (file_->failed.load(std::memory_order_relaxed)) return DataAction::Stop;
    const auto now = SteadyClock::now();
    while (n > 0) {
      if (!block_) {
        // A piece that ends the file by itself (a small file in one piece)
        // gets a buffer of its own size: a whole block held for a few
        // hundred bytes would count for 128 KiB while it waits to be written.
        blockCap_ = n < kWriteBlock && total_ >= 0 && done_bytes_ + static_cast<int64_t>(n) >= total_ ? n : kWriteBlock;
        block_ = blockCap_ == kWriteBlock ? takeBlock() : Block(new char[blockCap_]);
        blockSince_ = now;
      }
      size_t take = std::min(n, blockCap_ - blockLen_);
      std::memcpy(block_.get() + blockLen_, p, take);
      blockLen_ += take;
      p += take;
      n -= take;
      done_bytes_ += static_cast<int64_t>(take);
      // A full block, the file's last bytes, or a block held long enough go
      // to the file thread.
      if (blockLen_ == blockCap_ || (total_ >= 0 && done_bytes_ >= total_) || now - blockSince_ >= kBlockHold)
        flush();
    }
    if (progress_) {
      if (now - lastReport_ > kReportEvery) {
        lastReport_ = now;
        progress_(done_bytes_, total_, {});
      }
    }
    return DataAction::Continue;
  }

  void ended(const ExchangeResult& r) {
    if (file_) {
      // What came before a failure stays in the partial file for a resume;
      // the partial file is looked at again only once the file thread has
      // written and closed it.
      flush();
      auto self = shared_from_this();
      FileSink::Instance().close(file_, [self, r](SinkClosed c) {
        if (c.writeErr) self->writeErr_ = std::move(c.writeErr);
        self->digest_ = std::move(c.digest);
        self->closed(r);
      });
      file_.reset();
      return;
    }
    closed(r);
  }

  void closed(const ExchangeResult& r) {
    if (ctl_) ctl_->Unbind();
    if (hint_) return end({}, hint_);
    if (ctl_ && ctl_->Canceled()) {
      util::sys::Unlink(util::U8Path(part_));
      return end(CanceledError());
    }
    if (fatal_) return end(*fatal_);
    if (restart_) {
      restart_ = false;
      util::Logf("{} 的续传回复位置不符，{} 从头下载", HostOf(url_), target_);
      util::sys::Unlink(util::U8Path(part_));
      return attempt();
    }
    if (r.stalled) {
      // No further attempt here: another mirror is waiting, or (patient)
      // the host has said nothing for the hung limit. The bytes that came
      // stay in the partial file for the next mirror to resume.
      stall_.note();
      if (!stall_.quick) return end(HungError(url_));
      if (stall_.memo) stall_.memo->stalled(url_, r.slow ? SlowError(url_).text() : StallError(url_).text());
      return end(r.slow ? SlowError(url_) : StallError(url_));
    }
    // With another address waiting, a connection that fails before its
    // reply (reset, closed, refused) is asked again at once, and a second
    // such failure leaves the address for this file, as a segmented file's
    // ranges do: the waits between tries are for a host with no other.
    if (!r.headersDone) return fail(Error(r.error), !stall_.quick, FailureCause(r.code), stall_.quick ? 2 : 3);
    if (opened_) {
      if (writeErr_) return fail(*writeErr_, false, "write");
      if (!r.transportOK() || r.stopped) return fail(Error(r.error), false, fmt::format("net {}", r.code));
      if (total_ < 1 || done_bytes_ == total_) {
        if (progress_) progress_(done_bytes_, done_bytes_, {});
        if (expect_.empty()) return placeChecked();
        if (hashed_ && digest_) {
          Status st = std::move(*digest_);
          digest_.reset();
          if (!st) return badFile(st.error());
          return place();
        }
        // A resumed file whose kept part could not be read: its digests run
        // beside the transfer loop so that they never hold up the others.
        auto self = shared_from_this();
        VerifyAsync(part_, expect_, [self](Status st) {
          if (!st) return self->badFile(st.error());
          self->place();
        });
        return;
      }
      return fail(Error(fmt::format("下载不完整 {}/{}（已保留断点）", done_bytes_, total_)), false, "cut");
    }
    if (status_ == 416 && offset_ > 0) {
      util::sys::Unlink(util::U8Path(part_));
      return fail(Error("续传范围失效，下次从头下载"), false, "range");
    }
    fail(StatusError(status_, url_), true, fmt::format("HTTP {}", status_));
  }

  // A finished file that failed its checksum. One that was resumed may hold
  // bad kept bytes (a server that once answered a range wrongly): it is
  // fetched again from byte 0 once before the address counts as failed.
  void badFile(const Error& hashErr) {
    Error err = BadFileError(part_, expect_, url_, done_bytes_, hashErr);
    util::sys::Unlink(util::U8Path(part_));
    if (resumed_ && !refetched_) {
      refetched_ = true;
      util::Logf("{} 续传后校验失败，从头下载：{}", target_, err.text());
      return attempt();
    }
    (void)stall_.failed(url_, target_, "checksum", err.text());
    end(err);
  }

  // A file without a published checksum: its size and form, where known.
  void placeChecked() {
    if (auto st = CheckForm(part_, expect_, url_, done_bytes_); !st) {
      util::sys::Unlink(util::U8Path(part_));
      (void)stall_.failed(url_, target_, "form", st.error().text());
      return end(st);
    }
    place();
  }

  static int64_t rangeStart(const std::string& v) {
    // "bytes 100-199/1000"
    auto sp = v.find(' ');
    if (sp == std::string::npos) return -1;
    auto dash = v.find('-', sp);
    if (dash == std::string::npos) return -1;
    return parseLength(util::Trim(v.substr(sp + 1, dash - sp - 1)));
  }


  // Hands the gathered bytes to the file thread.
  void flush() {
    if (!block_) return;
    size_t n = blockLen_;
    blockLen_ = 0;
    if (n == 0 || !file_) {
      if (blockCap_ == kWriteBlock) giveBlock(std::move(block_));
      block_.reset();
      return;
    }
    FileSink::Instance().write(file_, std::move(block_), n, blockCap_);
  }

  void place() {
    if (util::sys::Rename(util::U8Path(part_), util::U8Path(target_)) != 0) return end(Error(Errno("rename", part_)));
    end({});
  }

  void fail(Error err, bool wait, const std::string& cause, int tries = 3) {
    last_ = std::move(err);
    if (util::StartsWith(cause, "host ")) NoteSilent(url_, true);
    // Nothing is waited for after the last attempt, nor when the batch has
    // learnt that this host fails the same way and another address waits.
    if (stall_.failed(url_, target_, cause, last_.text()) || n_ >= tries) return end(last_);
    auto self = shared_from_this();
    auto next = [self] { self->attempt(); };
    if (wait)
      Engine::Instance().After(GetTuning().downloadStep * n_, next);
    else
      next();
  }

  std::string url_, target_, part_;
  Progress progress_;
  bool noSegment_;
  Expect expect_;
  DoneFn done_;
  StallMode stall_;
  std::shared_ptr<dl::Control> ctl_;
  int n_ = 0;
  int status_ = 0;
  int64_t offset_ = 0;
  int64_t done_bytes_ = 0;
  int64_t total_ = -1;
  SinkFilePtr file_;  // the partial file of this attempt, while it is open
  Block block_;       // bytes received but not yet handed to the file thread
  size_t blockCap_ = 0;  // its size
  size_t blockLen_ = 0;
  SteadyClock::time_point blockSince_{};  // when the block's first byte came
  bool opened_ = false;
  bool restart_ = false;    // the range reply started in the wrong place
  bool resumed_ = false;    // this attempt appended to kept bytes
  bool refetched_ = false;  // a bad resumed file was fetched again from 0
  std::optional<SegHint> hint_;
  bool hashed_ = false;            // the file thread digests this attempt's bytes
  std::optional<Status> digest_;  // their verdict, once the file is closed
  std::optional<Error> fatal_;
  std::optional<Error> writeErr_;
  Error last_{"下载失败"};
  SteadyClock::time_point lastReport_{};
};

void startSingle(const std::string& url, const std::string& target, Progress progress, bool noSegment,
                 const Expect& expect, SingleJob::DoneFn done, StallMode stall) {
  std::make_shared<SingleJob>(url, target, std::move(progress), noSegment, expect, std::move(done), std::move(stall))
      ->start();
}

// ---- one target at a time ----

// Transfers of the same target are run one after the other. When one ends
// well, those that queued behind it take its result instead of fetching the
// file again (after checking their own checksums against it).
struct Waiter {
  std::function<void()> run;
  std::function<bool()> accepts;
  StatusFn complete;
};

std::unordered_map<std::string, std::deque<Waiter>>& leases() {
  static std::unordered_map<std::string, std::deque<Waiter>> m;  // engine thread only
  return m;
}

std::string leaseKey(const std::string& target) {
  std::error_code ec;
  auto abs = fs::absolute(util::U8Path(target), ec);
  return dl::CleanPath(ec ? target : util::U8String(abs));
}

void acquire(const std::string& key, Waiter w) {
  auto& m = leases();
  auto it = m.find(key);
  if (it == m.end()) {
    m.emplace(key, std::deque<Waiter>{});
    w.run();
    return;
  }
  it->second.push_back(std::move(w));
}

void release(const std::string& key, bool ok) {
  auto& m = leases();
  auto it = m.find(key);
  if (it == m.end()) return;
  std::vector<StatusFn> joined;
  if (ok) {
    std::deque<Waiter> keep;
    for (auto& w : it->second) {
      if (w.accepts())
        joined.push_back(std::move(w.complete));
      else
        keep.push_back(std::move(w));
    }
    it->second = std::move(keep);
  }
  std::optional<Waiter> next;
  if (it->second.empty()) {
    m.erase(it);
  } else {
    next = std::move(it->second.front());
    it->second.pop_front();
  }
  for (auto& f : joined) f({});
  if (next) next->run();
}

// ---- Download ----

class DownloadJob : public std::enable_shared_from_this<DownloadJob> {
 public:
  DownloadJob(std::string url, std::string target, Progress progress, const Expect& expect, StatusFn done,
              StallMode stall)
      : url_(std::move(url)),
        target_(std::move(target)),
        progress_(std::move(progress)),
        expect_(expect),
        done_(std::move(done)),
        stall_(std::move(stall)) {}

  void start() {
    if (url_.empty()) return done_(Error("空下载地址"));
    key_ = leaseKey(target_);
    auto self = shared_from_this();
    Waiter w;
    w.run = [self] { self->run(); };
    w.accepts = [self] {
      if (FileSize(self->target_) <= 0 && !fs::exists(util::U8Path(self->target_))) return false;
      if (!VerifyFile(self->target_, self->expect_)) return false;
      if (self->progress_) {
        int64_t size = FileSize(self->target_);
        self->progress_(size, size, {});
      }
      return true;
    };
    w.complete = [self](Status st) { self->done_(std::move(st)); };
    acquire(key_, std::move(w));
  }

 private:
  void run() {
    auto self = shared_from_this();
    std::string parts = target_ + ".parts";
    std::error_code ec;
    // Only a file of kSegmentFrom bytes or more is ever fetched in ranges:
    // one known to be smaller has none to continue, and the look for them
    // (a failed path lookup, 3 % of an install's CPU) is left out.
    const bool mayHaveRanges = expect_.size <= 0 || expect_.size >= kSegmentFrom;
    if (mayHaveRanges && fs::is_directory(util::U8Path(parts), ec)) {
      StartSegmented(
          url_, target_, 0, "", progress_, expect_, [self](Status st) { self->afterSegmented(st); }, stall_);
      return;
    }
    // A file the caller knows to be large goes to its ranges at once: asking
    // for all of it only to learn its size costs whatever the server sends
    // before that reply is dropped (on a fast line, a megabyte and more).
    if (expect_.size >= kSegmentFrom && FileSize(target_ + ".part") <= 0) {
      StartSegmented(
          url_, target_, expect_.size, "", progress_, expect_, [self](Status st) { self->afterSegmented(st); },
          stall_);
      return;
    }
    startSingle(
        url_, target_, progress_, false, expect_,
        [self](Status st, std::optional<SegHint> hint) {
          if (!hint) return self->finish(std::move(st));
          StartSegmented(
              self->url_, self->target_, hint->total, hint->etag, self->progress_, self->expect_,
              [self](Status s2) { self->afterSegmented(s2); }, self->stall_);
        },
        stall_);
  }

  void afterSegmented(Status st) {
    if (st || !IsUnsupported(st.error())) return finish(std::move(st));
    std::error_code ec;
    util::RemoveAll(util::U8Path(target_ + ".parts"), ec);
    auto self = shared_from_this();
    startSingle(
        url_, target_, progress_, true, expect_,
        [self](Status s2, std::optional<SegHint>) { self->finish(std::move(s2)); }, stall_);
  }

  void finish(Status st) {
    release(key_, st.ok());
    done_(std::move(st));
  }

  std::string url_, target_, key_;
  Progress progress_;
  Expect expect_;
  StatusFn done_;
  StallMode stall_;
};

// ---- mirror walk ----

// Walks the mirrors of one file. While another address is waiting, a stall
// gives the current one up at once; an address that stalled gets one more,
// patient try after all the others. Origins that stalled earlier in the same
// batch go last.
class AnyJob : public std::enable_shared_from_this<AnyJob> {
 public:
  AnyJob(std::vector<std::string> urls, std::string target, Progress progress, const Expect& expect, URLFn done,
         StalledSet stalled)
      : target_(std::move(target)),
        progress_(std::move(progress)),
        expect_(expect),
        done_(std::move(done)),
        stalledOrigins_(std::move(stalled)) {
    for (auto& u : urls)
      if (!u.empty()) queue_.push_back({std::move(u), false});
    std::stable_partition(queue_.begin(), queue_.end(), [](const Try& t) { return !RecentlySilent(t.url); });
  }

  void next() {
    if (queue_.empty()) {
      if (last_) return done_(*last_);
      return done_(Error("没有可用下载地址"));
    }
    // Hosts the batch has learnt to fail go after the others (also when
    // that was learnt after this file started).
    if (stalledOrigins_ && stalledOrigins_->any()) {
      auto rank = [this](const Try& t) { return t.retry ? 2 : stalledOrigins_->last(t.url) ? 1 : 0; };
      std::stable_sort(queue_.begin(), queue_.end(), [&](const Try& a, const Try& b) { return rank(a) < rank(b); });
    }
    Try t = std::move(queue_.front());
    queue_.pop_front();
    StallMode mode;
    mode.quick = !t.retry && !queue_.empty();
    mode.stalled = std::make_shared<bool>(false);
    mode.memo = stalledOrigins_;
    if (mode.quick) mode.next = queue_.front().url;
    auto self = shared_from_this();
    StartDownload(
        t.url, target_, progress_, expect_,
        [self, t, mode](Status st) {
          if (st) {
            NoteSilent(t.url, false);
            return self->done_(t.url);
          }
          if (*mode.stalled && !IsCanceled(st.error())) NoteSilent(t.url, true);
          self->last_ = st.error();
          // A cancelled transfer would fail on every further mirror at once.
          if (IsCanceled(st.error())) return self->done_(st.error());
          // A stall or crawl gives the address a last, patient try after
          // the others; a hung last resort has had its chance.
          if (*mode.stalled && mode.quick) self->queue_.push_back({t.url, true});
          self->next();
        },
        mode);
  }

 private:
  struct Try {
    std::string url;
    bool retry;  // the patient try after a stall
  };
  std::deque<Try> queue_;
  std::string target_;
  Progress progress_;
  Expect expect_;
  URLFn done_;
  StalledSet stalledOrigins_;
  std::optional<Error> last_;
};

template <class T>
T runSync(std::function<void(std::function<void(T)>)> starter, T onEngine) {
  if (Engine::Instance().OnEngineThread()) return onEngine;
  auto p = std::make_shared<std::promise<T>>();
  auto fut = p->get_future();
  Engine::Instance().Post([starter = std::move(starter), p] { starter([p](T v) { p->set_value(std::move(v)); }); });
  return fut.get();
}

Error engineThreadError() { return Error("netx: a blocking download was started from a transfer callback"); }

// ---- batches ----

// Thread-local state holds no object with a destructor: with mingw-w64's
// emulated TLS the storage of such an object can be freed, and taken by
// another thread, before its destructor runs at the thread's end, which
// then frees whatever lies there now (a task's thread ending took the
// Windows launcher down this way). The scope owns the value; the thread
// keeps a pointer.
thread_local const TaskCancel* threadCancel = nullptr;

class BatchJob : public std::enable_shared_from_this<BatchJob> {
 public:
  BatchJob(const std::vector<BatchItem>& items, const BatchOptions& opts, std::function<bool()> canceled)
      : items_(items), count_(items.size()), opts_(opts), canceled_(std::move(canceled)) {
    results_.resize(count_);
    doneBytes_.assign(count_, 0);
    learnt_.assign(count_, false);
    prog_.filesTotal = count_;
    for (const auto& it : items_) prog_.bytesTotal += std::max<int64_t>(0, it.size);
    if (opts_.concurrency < 1) opts_.concurrency = 1;
  }

  std::future<void> future() { return finished_.get_future(); }

  void start() {
    if (count_ == 0) return end();
    launch();
  }

  std::vector<Result<std::string>> take() {
    std::vector<Result<std::string>> out;
    out.reserve(results_.size());
    for (auto& r : results_) out.push_back(std::move(*r));
    return out;
  }

 private:
  void launch() {
    // A canceled task starts no further file: the files not started end as
    // canceled, the ones in flight finish.
    if (canceled_ && next_ < count_ && canceled_()) {
      while (next_ < count_) {
        size_t i = next_++;
        prog_.filesDone++;
        prog_.filesFailed++;
        results_[i].emplace(Error(std::string(kErrCanceled)));
        if (opts_.onItemDone) opts_.onItemDone(i, *results_[i]);
      }
      if (prog_.filesDone == count_) return end();
      return;
    }
    // An item can end before its start returns; once the last has, the list
    // may be gone, and next_ == count_ keeps this loop from looking at it.
    while (running_ < opts_.concurrency && next_ < count_) {
      size_t i = next_++;
      running_++;
      auto self = shared_from_this();
      Progress relay = [self, i](int64_t d, int64_t t, const std::string&) { self->onProgress(i, d, t); };
      URLFn done = [self, i](Result<std::string> r) { self->itemDone(i, std::move(r)); };
      const auto& it = items_[i];
      Expect expect = it.expect;
      if (expect.size <= 0 && it.size > 0) expect.size = it.size;
      if (it.tracked)
        StartTracked(it.urls, it.target, it.note, relay, expect, done, stalled_);
      else
        StartDownloadAny(it.urls, it.target, relay, expect, done, stalled_);
    }
  }

  void onProgress(size_t i, int64_t d, int64_t t) {
    if (items_[i].size <= 0 && t > 0 && !learnt_[i]) {
      learnt_[i] = true;
      prog_.bytesTotal += t;
    }
    prog_.bytesDone += d - doneBytes_[i];
    doneBytes_[i] = d;
    report(false);
  }

  void itemDone(size_t i, Result<std::string> r) {
    running_--;
    prog_.filesDone++;
    if (!r) prog_.filesFailed++;
    results_[i].emplace(std::move(r));
    if (opts_.onItemDone) opts_.onItemDone(i, *results_[i]);
    if (prog_.filesDone == count_) return end();
    report(false);
    launch();
  }

  void report(bool force) {
    if (!opts_.progress) return;
    auto now = SteadyClock::now();
    if (!force && now - lastReport_ <= kReportEvery) return;
    lastReport_ = now;
    opts_.progress(prog_);
  }

  void end() {
    report(true);
    finished_.set_value();
  }

  // The caller's list, not a copy: DownloadBatch returns once the last item
  // has ended, and nothing here looks at the list after that.
  const std::vector<BatchItem>& items_;
  const size_t count_;
  BatchOptions opts_;
  std::function<bool()> canceled_;
  std::vector<std::optional<Result<std::string>>> results_;
  std::vector<int64_t> doneBytes_;
  std::vector<bool> learnt_;
  BatchProgress prog_;
  StalledSet stalled_ = std::make_shared<MirrorMemo>();
  size_t next_ = 0;
  int running_ = 0;
  SteadyClock::time_point lastReport_{};
  std::promise<void> finished_;
};

}  // namespace

void StartDownload(const std::string& url, const std::string& target, Progress progress, const Expect& expect,
                   StatusFn done, StallMode stall) {
  std::make_shared<DownloadJob>(url, target, std::move(progress), expect, std::move(done), std::move(stall))->start();
}

void StartDownloadAny(std::vector<std::string> urls, const std::string& target, Progress progress,
                      const Expect& expect, URLFn done, StalledSet stalled) {
  if (!stalled) stalled = std::make_shared<MirrorMemo>();
  std::make_shared<AnyJob>(std::move(urls), target, std::move(progress), expect, std::move(done), std::move(stalled))
      ->next();
}

void StartTracked(std::vector<std::string> urls, const std::string& target, const std::string& note,
                  Progress progress, const Expect& expect, URLFn done, StalledSet stalled) {
  std::string id = dl::Start(target, note);
  Progress relay = [id, progress = std::move(progress)](int64_t d, int64_t t, const std::string& m) {
    dl::Update(id, d, t);
    if (progress) progress(d, t, m);
  };
  StartDownloadAny(
      std::move(urls), target, std::move(relay), expect,
      [id, done = std::move(done)](Result<std::string> r) {
        dl::Finish(id, r.ok());
        done(std::move(r));
      },
      std::move(stalled));
}

}  // namespace detail

using detail::Engine;

bool IsCanceled(const Error& e) { return e.text() == kErrCanceled; }

ScopedTaskCancel::ScopedTaskCancel(TaskCancel c) : cur_(std::move(c)), prev_(detail::threadCancel) {
  detail::threadCancel = &cur_;
}
ScopedTaskCancel::~ScopedTaskCancel() { detail::threadCancel = prev_; }

Status VerifyFile(const std::string& path, const Expect& expect) {
  if (expect.empty()) return {};
  detail::Hasher h(expect);
  if (auto st = detail::HashFile(path, h); !st) return st;
  return h.check();
}

Status Download(const std::string& url, const std::string& target, Progress progress, const Expect& expect) {
  return detail::runSync<Status>(
      [=](std::function<void(Status)> done) { detail::StartDownload(url, target, progress, expect, std::move(done)); },
      detail::engineThreadError());
}

Result<std::string> DownloadAny(const std::vector<std::string>& urls, const std::string& target, Progress progress,
                                const Expect& expect) {
  return detail::runSync<Result<std::string>>(
      [=](std::function<void(Result<std::string>)> done) {
        detail::StartDownloadAny(urls, target, progress, expect, std::move(done));
      },
      detail::engineThreadError());
}

Result<std::string> DownloadAnyTracked(const std::vector<std::string>& urls, const std::string& target,
                                       const std::string& note, Progress progress, const Expect& expect) {
  return detail::runSync<Result<std::string>>(
      [=](std::function<void(Result<std::string>)> done) {
        detail::StartTracked(urls, target, note, progress, expect, std::move(done));
      },
      detail::engineThreadError());
}

std::vector<Result<std::string>> DownloadBatch(const std::vector<BatchItem>& items, const BatchOptions& options) {
  if (Engine::Instance().OnEngineThread()) {
    std::vector<Result<std::string>> out;
    for (size_t i = 0; i < items.size(); i++) out.push_back(detail::engineThreadError());
    return out;
  }
  const TaskCancel task = detail::threadCancel ? *detail::threadCancel : TaskCancel{};
  auto job = std::make_shared<detail::BatchJob>(items, options, task.canceled);
  auto fut = job->future();
  if (task.point) task.point(true);
  Engine::Instance().Post([job] { job->start(); });
  fut.wait();
  if (task.point) task.point(false);
  return job->take();
}

}  // namespace netx
