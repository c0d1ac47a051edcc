#include "api/api.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <atomic>
#include <condition_variable>
#include <unordered_map>

#include <fmt/format.h>

#include "api/background.h"
#include "api/firstscreen.h"
#include "api/http.h"
#include "api/kept.h"
#include "api/sock.h"
#include "cfg/cfg_json.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {


namespace {

std::mutex gVersionMu;
std::string gVersion;

// Requests served at once (one thread each); more wait for a free thread.
constexpr int kMaxThreads = 1024;
// Connections the system holds until they are accepted.
constexpr int kBacklog = 1024;
// A kept-alive connection that sends nothing for this long is closed.
constexpr time_t kIdleSeconds = 5;
// A request's head (its line and headers) must have come whole this long
// after its first byte.
constexpr time_t kHeadSeconds = 5;
// A request that stops arriving, or a reply that stops being taken, for this
// long mid-way ends its connection.
constexpr time_t kStallSeconds = 30;
// How long a serving thread waits for a request before it ends (one always
// stays).
constexpr int kWorkerLingerMs = 10'000;
// How long every serving thread may be busy with none coming back before
// another is started.
constexpr auto kStuck = std::chrono::milliseconds(20);

constexpr const char* kOtherUserRefused = "拒绝访问：只接受当前用户自己的程序的请求";

constexpr std::size_t kMiB = std::size_t{1} << 20;
// A JSON request body: far above any real one.
constexpr std::size_t kJSONBodyMax = 4 * kMiB;
// The largest upload of any route (the file plus the form around it).
constexpr std::size_t kFormSlack = 64 * 1024;
constexpr std::size_t kUploadMax = 512 * kMiB + kFormSlack;

// What a request body to a path may be: its limit, whether it is a form
// whose files go to disk, and the error beyond the limit.
struct BodyRule {
  std::size_t limit = kJSONBodyMax;
  bool upload = false;
  std::string tooLarge = "请求内容太大（上限 4 MB）";
};

BodyRule bodyRule(std::string_view path) {
  auto file = [](std::size_t mb, bool upload, std::size_t slack) {
    return BodyRule{mb * kMiB + slack, upload, fmt::format("文件太大（上限 {} MB）", mb)};
  };
  if (path == "/api/background/upload") return file(256, true, kFormSlack);
  if (util::StartsWith(path, "/api/instances/") && util::EndsWith(path, "/resources/replace"))
    return file(512, true, kFormSlack);
  // A skin travels as Base64 in JSON: 4 MB of picture is about 5.4 MB of text.
  if (path == "/api/skin/upload") return file(4, false, 2 * kMiB);
  return {};
}

// The kept answer whose bytes this thread's reply is sending now.
thread_local const KeptBytes* tSendingKept = nullptr;

// The body as a content provider over bytes that owner keeps; with kept,
// the sends know them as a kept answer's.
void provide(httplib::Response& res, std::shared_ptr<const void> owner, std::string_view body, const std::string& type,
             const KeptBytes* kept) {
  res.body.clear();
  res.set_content_provider(body.size(), type,
                           [owner = std::move(owner), body, kept](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             if (offset >= body.size()) return false;
                             tSendingKept = kept;
                             bool ok = sink.write(body.data() + offset, std::min(length, body.size() - offset));
                             tSendingKept = nullptr;
                             return ok;
                           });
}

// The HTTP library compresses every text answer on the fly when the client
// accepts it, with brotli at its slowest setting: seconds of work for the
// interface's larger scripts on each load, to save nothing over 127.0.0.1.
// An answer of known length handed over as a content provider goes out as it
// is (byte ranges still apply).
void sendAsIs(httplib::Response& res) {
  if (res.body.empty()) return;
  auto body = std::make_shared<const std::string>(std::move(res.body));
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  provide(res, body, *body, type, nullptr);
}

}  // namespace

void writeKept(httplib::Response& res, std::shared_ptr<const KeptBytes> kept, const std::string& type) {
  const KeptBytes* k = kept.get();
  provide(res, std::move(kept), k->view(), type, k);
}

void writeKept(httplib::Response& res, std::shared_ptr<const void> owner, std::string_view body, const std::string& type) {
  provide(res, std::move(owner), body, type, nullptr);
}

namespace {

// The upload of the request this thread is handling.
thread_local const Upload* tUpload = nullptr;

struct UploadScope {
  explicit UploadScope(const Upload* u) { tUpload = u; }
  ~UploadScope() { tUpload = nullptr; }
  UploadScope(const UploadScope&) = delete;
  UploadScope& operator=(const UploadScope&) = delete;
};

#ifdef EDQUOT
bool isQuotaError(int err) { return err == EDQUOT; }
#else
bool isQuotaError(int) { return false; }
#endif

// The error of a failed write into a spooled upload.
std::string spoolError(int err) {
  if (err == ENOSPC || isQuotaError(err)) return "保存上传文件失败：磁盘已满";
  return "保存上传文件失败：" + util::ErrnoText(err);
}

// Reads a multipart form, each file part straight into a fresh file of
// cache/, the plain fields (small) into memory. Stops past the limit.
bool spoolForm(const httplib::ContentReader& content, const BodyRule& rule, Upload& up, std::string& failure) {
  std::size_t total = 0;
  int fd = -1;
  auto closeFile = [&] {
    if (fd >= 0) ::close(fd);
    fd = -1;
  };
  bool ok = content(
      [&](const httplib::MultipartFormData& head) {
        closeFile();
        UploadPart part;
        part.name = head.name;
        part.filename = head.filename;
        if (!head.filename.empty()) {
          auto p = tempCachePath(head.filename);
          if (!p) {
            failure = "保存上传文件失败：" + p.error().text();
            return false;
          }
          fd = util::sys::Open(util::U8Path(*p), O_WRONLY | O_CREAT | O_EXCL, 0600);
          if (fd < 0) {
            failure = spoolError(errno);
            return false;
          }
          part.path = *p;
        }
        up.parts.push_back(std::move(part));
        return true;
      },
      [&](const char* data, size_t n) {
        total += n;
        if (total > rule.limit) {
          failure = rule.tooLarge;
          return false;
        }
        if (up.parts.empty()) return true;
        UploadPart& part = up.parts.back();
        if (part.path.empty()) {
          if (part.text.size() + n > kFormSlack) {
            failure = rule.tooLarge;
            return false;
          }
          part.text.append(data, n);
          return true;
        }
        while (n > 0) {
          ssize_t w = ::write(fd, data, n);
          if (w < 0) {
            if (errno == EINTR) continue;
            failure = spoolError(errno);
            return false;
          }
          data += w;
          n -= static_cast<size_t>(w);
          part.size += static_cast<std::uint64_t>(w);
        }
        return true;
      });
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    failure = spoolError(errno);
    ok = false;
  }
  fd = -1;
  return ok;
}

// Why a bind failed, in words the player can act on; the system's own
// message goes to the log beside it.
std::string bindCause(const std::string& host, int port) {
#ifdef _WIN32
  const int e = WSAGetLastError();
  const bool inUse = e == WSAEADDRINUSE, denied = e == WSAEACCES, noAddr = e == WSAEADDRNOTAVAIL;
#else
  const int e = errno;
  const bool inUse = e == EADDRINUSE, denied = e == EACCES, noAddr = e == EADDRNOTAVAIL;
#endif
  util::Logf("监听 {}:{} 失败 bind: {}", host, port, sock::ErrorText());
  if (inUse) return fmt::format("端口 {} 已被其他程序占用（可能已有一个启动器在运行；也可以用 -port 换一个端口）", port);
  if (denied) return fmt::format("没有权限使用端口 {}（换一个 1024 以上的端口：-port）", port);
  if (noAddr) return fmt::format("本机没有地址 {}", host);
  return fmt::format("无法监听 {}:{}（系统错误 {}）", host, port, e);
}

// Why binding host:port fails.
std::string bindError(const std::string& host, int port) {
  std::string addr = fmt::format("{}:{}", host, port);
  socket_t s = sock::NewTCP();
  if (s == INVALID_SOCKET) return fmt::format("listen tcp {}: socket: {}", addr, sock::ErrorText());
  sock::ListenOptions(s);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::string why;
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    why = fmt::format("listen tcp {}: 无效的地址", addr);
  } else if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    why = bindCause(host, port);
  } else if (::listen(s, 16) != 0) {
    why = fmt::format("listen tcp {}: listen: {}", addr, sock::ErrorText());
  } else {
    why = fmt::format("listen tcp {}: 无法监听", addr);
  }
  sock::Close(s);
  return why;
}

// The deepest nesting of arrays and objects a request body may have. The
// handlers and the JSON library walk a value by recursion (checks, merges,
// encoding), so a body nested tens of thousands deep would exhaust a
// thread's stack; every real body stays within a handful of levels.
constexpr int kBodyDepthMax = 64;

// Whether a JSON text nests arrays and objects deeper than limit. Brackets
// inside strings do not count. Cheap enough to run on every body: one pass,
// no allocation, stopping at the first level past the limit.
bool nestsDeeper(std::string_view s, int limit) {
  int depth = 0;
  bool inString = false, escaped = false;
  for (char c : s) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

std::string percentEncodePath(std::string_view p) { return util::PercentEscape(p, "/-._~!$&'()*+,;=:@"); }

std::string dumpJSON(const auto& value) {
  std::string s = value.dump(-1, ' ', false, json::error_handler_t::replace);
  s.push_back('\n');
  return s;
}

}  // namespace

void SetVersion(std::string v) {
  std::lock_guard<std::mutex> l(gVersionMu);
  gVersion = std::move(v);
}

std::string Version() {
  std::lock_guard<std::mutex> l(gVersionMu);
  return gVersion;
}

Upload::~Upload() {
  for (const auto& p : parts)
    if (!p.path.empty()) util::sys::Unlink(util::U8Path(p.path));
}

const UploadPart* Upload::file(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name && !p.filename.empty()) return &p;
  return nullptr;
}

const UploadPart* Upload::field(std::string_view name) const {
  for (const auto& p : parts)
    if (p.name == name && p.filename.empty()) return &p;
  return nullptr;
}

const Upload* currentUpload() { return tUpload; }

// ---------------------------------------------------------------------------
// Replies and request helpers.

void writeJSON(httplib::Response& res, int status, const json& value) {
  res.status = status;
  res.set_content(dumpJSON(value), kJSONType);
}

void writeJSON(httplib::Response& res, int status, const ojson& value) {
  res.status = status;
  res.set_content(dumpJSON(value), kJSONType);
}

std::string queryValue(const httplib::Request& req, const std::string& key) {
  return req.has_param(key) ? req.get_param_value(key) : std::string();
}

std::string rawQuery(const httplib::Request& req) {
  auto q = req.target.find('?');
  return q == std::string::npos ? std::string() : req.target.substr(q + 1);
}

std::string CleanRequestPath(std::string_view p) {
  if (p.empty()) return "/";
  // Relative request targets (such as "*") clean like rooted ones.
  std::string out = util::CleanPath("/" + std::string(p));
  if (out != "/" && p.back() == '/') out.push_back('/');
  return out;
}

Router::Router(const std::vector<std::string>& patterns) {
  for (int i = 0; i < static_cast<int>(patterns.size()); ++i) {
    exact_.emplace(patterns[i], i);
    if (!patterns[i].empty() && patterns[i].back() == '/') trees_.emplace_back(patterns[i], i);
  }
  std::stable_sort(trees_.begin(), trees_.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

RouteMatch Router::match(std::string_view path, std::string_view query) const {
  RouteMatch m;
  auto withQuery = [&](std::string p) {
    p = percentEncodePath(p);
    if (!query.empty()) {
      p.push_back('?');
      p.append(query);
    }
    return p;
  };
  std::string clean = CleanRequestPath(path);
  if (clean != path) {
    m.redirect = withQuery(clean);
    return m;
  }
  std::string p(path);
  if (auto it = exact_.find(p); it != exact_.end()) {
    m.index = it->second;
    return m;
  }
  if (exact_.count(p + "/")) {
    m.redirect = withQuery(p + "/");
    return m;
  }
  for (auto& [pat, idx] : trees_) {
    if (util::StartsWith(path, pat)) {
      m.index = idx;
      return m;
    }
  }
  return m;
}

// ---------------------------------------------------------------------------
// The server.

struct Server::Routing {
  std::vector<Route> routes;
  std::vector<Handler> handlers;  // wrapped where the route asks for it
  Router router;
  explicit Routing(std::vector<Route> r, Server& s) : routes(std::move(r)), router(patterns(routes)) {
    for (auto& rt : routes) handlers.push_back(rt.wrapped ? s.wrapWith(rt.handler, true) : s.wrapWith(rt.handler, false));
  }
  static std::vector<std::string> patterns(const std::vector<Route>& r) {
    std::vector<std::string> p;
    for (auto& x : r) p.push_back(x.pattern);
    return p;
  }
};

namespace {

constexpr size_t kHeadMax = 64 * 1024;
constexpr size_t kChunk = 16 * 1024;

// A connection's end as the system names it; asked once, when first needed.
struct Address {
  bool known = false;
  std::string ip;
  int port = 0;
};

// An open connection: its socket, what has come of its next request's head
// so far, and how many more requests it may carry. Closed when dropped.
struct Conn {
  socket_t sock = INVALID_SOCKET;
  std::uint64_t key = 0;
  std::string pending;
  size_t scanned = 0;  // bytes of pending already searched for the head's end
  size_t left = 0;
  // Its peer is another user's program: every request is refused.
  bool refused = false;
  // A thread reads or serves it; otherwise it waits, until `until`:
  // kIdleSeconds for the first byte, then kHeadSeconds for the whole head.
  bool serving = false;
  std::chrono::steady_clock::time_point until;
  bool started = false;
  Address remote, local;
  Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;
  ~Conn() {
    if (sock != INVALID_SOCKET) sock::Close(sock);
  }
  // Whether the head is all here (or already past its bound, which the
  // serving side answers).
  bool headComplete() {
    size_t from = scanned > 3 ? scanned - 3 : 0;
    bool done = pending.find("\r\n\r\n", from) != std::string::npos;
    scanned = pending.size();
    return done || pending.size() > kHeadMax;
  }
};

// One connection's socket as the HTTP library reads and writes it, with the
// bounds the library lacks: the request line and headers together may not
// exceed kHeadMax (the library reads a line for as long as bytes come). It
// starts with what the waiting side already read.
class BoundedStream : public httplib::Stream {
 public:
  BoundedStream(Conn& c, time_t readSec, time_t writeSec)
      : sock_(c.sock), readMs_(readSec * 1000), writeMs_(writeSec * 1000), buf_(std::move(c.pending)), conn_(c) {}

  // A new request starts: its head is counted afresh.
  void beginRequest() {
    inHead_ = true;
    headBytes_ = 0;
    match_ = 0;
    firstWrite_ = true;
  }
  // Sends a reply's head that is still held; false when the socket failed.
  bool flush(bool more = false) {
    if (held_.empty()) return true;
    std::string h = std::move(held_);
    held_.clear();
    return sendAll(h.data(), h.size(), more);
  }
  // What has been read from the socket and not yet taken by a request.
  std::string_view unread() const { return std::string_view(buf_).substr(at_); }
  // Whether a request head ran past its bound.
  bool overlong() const { return overlong_; }
  // Takes what has come on the socket behind the unread bytes; false when
  // the peer closed or the socket failed.
  bool fill() {
    buf_.erase(0, at_);
    at_ = 0;
    const size_t had = buf_.size();
    buf_.resize(had + kChunk);
    ssize_t n = sock::Recv(sock_, buf_.data() + had, kChunk);
    buf_.resize(had + (n > 0 ? static_cast<size_t>(n) : 0));
    return n > 0;
  }

  bool is_readable() const override { return at_ < buf_.size() || pollFor(false, readMs_) > 0; }
  // Whether a write may be tried: each write waits for room itself, within
  // the write bound, so no look at the socket is spent ahead of it.
  bool is_writable() const override { return !failed_; }
  ssize_t read(char* ptr, size_t size) override {
    if (at_ == buf_.size()) {
      // The peer may be waiting for what was written (an interim "100
      // Continue") before it sends more.
      if (!flush() || !is_readable()) return -1;
      buf_.resize(kChunk);
      at_ = 0;
      ssize_t n = sock::Recv(sock_, buf_.data(), buf_.size());
      buf_.resize(n > 0 ? static_cast<size_t>(n) : 0);
      if (n <= 0) return n;
    }
    size_t n = std::min(size, buf_.size() - at_);
    if (inHead_) {
      for (size_t i = 0; i < n && inHead_; ++i) {
        char c = buf_[at_ + i];
        match_ = c == "\r\n\r\n"[match_] ? match_ + 1 : (c == '\r' ? 1 : 0);
        if (match_ == 4) inHead_ = false;
      }
      headBytes_ += n;
      if (inHead_ && headBytes_ > kHeadMax) {
        overlong_ = true;
        return -1;
      }
    }
    std::memcpy(ptr, buf_.data() + at_, n);
    at_ += n;
    return static_cast<ssize_t>(n);
  }
  // A reply's first write (its head) is held and goes out with its body in
  // one send, or at the reply's end: one packet and one wake of the peer
  // where there were two.
  ssize_t write(const char* ptr, size_t size) override {
    if (firstWrite_) {
      firstWrite_ = false;
      if (size <= kHoldMax) {
        held_.assign(ptr, size);
        return static_cast<ssize_t>(size);
      }
    }
    // A kept answer's bytes go from its file's pages, the head just before
    // them with word that more follows, so the two still leave together.
    if (const KeptBytes* k = tSendingKept) {
      std::string_view v = k->view();
      if (ptr >= v.data() && ptr + size <= v.data() + v.size()) {
        if (!flush(true)) return -1;
        return sendWith(
            [&](bool& wouldWait) { return k->SendNow(sock_, static_cast<size_t>(ptr - v.data()), size, wouldWait); });
      }
    }
    if (!held_.empty()) {
      if (held_.size() + size <= kJoinMax) {
        held_.append(ptr, size);
        return flush() ? static_cast<ssize_t>(size) : -1;
      }
      if (!flush()) return -1;
    }
    return sendSome(ptr, size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    if (!conn_.remote.known) conn_.remote = address(::getpeername);
    ip = conn_.remote.ip;
    port = conn_.remote.port;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    if (!conn_.local.known) conn_.local = address(::getsockname);
    ip = conn_.local.ip;
    port = conn_.local.port;
  }
  socket_t socket() const override { return sock_; }

 private:
  // A head this small is held for its body; the two go together up to
  // kJoinMax (a copy is far cheaper than a second send), a larger body
  // after the head on its own.
  static constexpr size_t kHoldMax = 16 * 1024;
  static constexpr size_t kJoinMax = 256 * 1024;

  int pollFor(bool write, long ms) const { return sock::Wait(sock_, write, static_cast<int>(ms)); }
  // What the socket takes, waiting for room only when it has none (the
  // usual send goes without a look at the socket first).
  ssize_t sendSome(const char* ptr, size_t size, bool more = false) {
    return sendWith([&](bool& wouldWait) { return sock::SendNow(sock_, ptr, size, wouldWait, more); });
  }
  template <class Send>
  ssize_t sendWith(Send send) {
    for (;;) {
      bool wouldWait = false;
      ssize_t n = send(wouldWait);
      if (n >= 0) return n;
      if (!wouldWait || pollFor(true, writeMs_) <= 0) {
        failed_ = true;
        return -1;
      }
    }
  }
  bool sendAll(const char* ptr, size_t size, bool more = false) {
    while (size > 0) {
      ssize_t n = sendSome(ptr, size, more);
      if (n <= 0) return false;
      ptr += n;
      size -= static_cast<size_t>(n);
    }
    return true;
  }
  // The connection's ends do not change: asked of the system once a
  // connection.
  template <class F>
  Address address(F get) const {
    Address a;
    a.known = true;
    sockaddr_storage sa{};
    socklen_t len = sizeof sa;
    if (get(sock_, reinterpret_cast<sockaddr*>(&sa), &len) != 0 || sa.ss_family != AF_INET) return a;
    auto* in = reinterpret_cast<sockaddr_in*>(&sa);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    a.ip = text;
    a.port = ntohs(in->sin_port);
    return a;
  }
  socket_t sock_;
  long readMs_, writeMs_;
  std::string buf_;
  size_t at_ = 0;
  bool inHead_ = true, overlong_ = false;
  size_t headBytes_ = 0;
  int match_ = 0;
  bool firstWrite_ = true, failed_ = false;
  std::string held_;
  Conn& conn_;
};

// Set while a request is handled when its connection must end with the
// reply (a body refused unread).
thread_local bool tCloseAfter = false;
// Set while a request of another user's program is handled.
thread_local bool tRefused = false;

// The HTTP library's server with its connections served by a set of
// threads that all wait on every open connection at once. A connection
// waiting for a request (a new one, or a kept-alive one between requests)
// holds no thread; the thread its bytes wake reads them, and serves the
// request itself once the head is whole, with no hand-over to another
// thread. A head that is not whole goes back to waiting within its deadline,
// so connections that trickle their heads in cannot hold the threads that
// serve the interface. Whether the peer is the player's own program is
// decided once, as the connection is accepted.
class HTTPServer : public httplib::Server {
 public:
  // The library listens with a queue of five: a burst of new connections (a
  // page loading, many local tools) would wait a second or more for the
  // system to repeat their handshake.
  void widenBacklog() {
    socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) ::listen(s, kBacklog);
  }

  // The task queue the library's accept loop hands each connection to:
  // taken on the accepting thread itself (the peer's check, then a place
  // among the waiting), which starts the first serving thread and the
  // thread that ends connections past their deadline.
  httplib::TaskQueue* acceptQueue() {
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = false;
    }
    starved_ = false;
    poller_ = sock::NewPoller();
    if (!poller_) util::Logf("无法等待连接：{}", sock::ErrorText());
    if (poller_) {
      sweeper_ = std::thread([this] { sweep(); });
      threads_ = 1;
      idle_ = 1;
      std::thread([this] { work(); }).detach();
    }
    return new AcceptQueue(*this);
  }

 private:
  class AcceptQueue : public httplib::TaskQueue {
   public:
    explicit AcceptQueue(HTTPServer& s) : s_(s) {}
    void enqueue(std::function<void()> fn) override { fn(); }
    void shutdown() override { s_.stopServing(); }

   private:
    HTTPServer& s_;
  };

  bool process_and_close_socket(socket_t sock) override {
    // A program started while this connection is open (a game, a browser, a
    // dialog) would otherwise keep a copy of it.
    sock::Accepted(sock);
    auto c = std::make_shared<Conn>();
    c->sock = sock;
    c->left = keep_alive_max_count_;
    c->refused = !sock::PeerIsOwnUser(sock);
    c->until = std::chrono::steady_clock::now() + std::chrono::seconds(kIdleSeconds);
    if (!poller_) return true;  // closed as c goes
    bool first = false;
    {
      std::lock_guard<std::mutex> l(mu_);
      if (stopping_) return true;
      c->key = ++lastKey_;
      first = conns_.empty();
      conns_.emplace(c->key, c);
    }
    if (first) sweepCv_.notify_one();
    if (!poller_->Arm(sock, c->key)) drop(c);
    return true;
  }

  // A serving thread: takes the connection whose bytes came and reads or
  // serves it. Threads are added as the last waiting one takes work, up to
  // as many as there are processors; more would only take turns on them,
  // and the slowest replies would wait for those turns. When every thread is busy and none comes back for a while
  // (a dialog the player answers, a slow first build), the sweeper starts
  // another, so a long request never keeps the others waiting for long.
  void work() {
    for (;;) {
      std::uint64_t key = 0;
      int r = poller_->Next(key, kWorkerLingerMs);
      if (r < 0) break;
      if (r == 0) {
        int idle = idle_.load();
        while (idle > 1 && !idle_.compare_exchange_weak(idle, idle - 1)) {
        }
        if (idle > 1) return ended();
        continue;
      }
      if (idle_.fetch_sub(1) == 1) allBusy();
      if (auto c = take(key)) {
        try {
          handle(c);
        } catch (...) {
          // A connection that fails ends alone; the server lives.
          drop(c);
        }
      }
      served_.fetch_add(1, std::memory_order_relaxed);
      idle_.fetch_add(1);
    }
    idle_.fetch_sub(1);
    ended();
  }

  // The last waiting thread took a connection.
  void allBusy() {
    if (threads_.load() < cores_) return (void)spare();
    if (!starved_.exchange(true)) {
      std::lock_guard<std::mutex> l(mu_);
      sweepCv_.notify_one();
    }
  }

  bool spare() {
    int n = threads_.load();
    while (n < kMaxThreads && !threads_.compare_exchange_weak(n, n + 1)) {
    }
    if (n >= kMaxThreads) return false;
    idle_.fetch_add(1);
    try {
      std::thread([this] { work(); }).detach();
    } catch (...) {
      // No thread to be had: taken back without the lock, which the
      // sweeper may hold here; the stop looks at the count again anyway.
      idle_.fetch_sub(1);
      threads_.fetch_sub(1);
      return false;
    }
    return true;
  }

  void ended() {
    std::lock_guard<std::mutex> l(mu_);
    if (threads_.fetch_sub(1) == 1) endedCv_.notify_all();
  }

  // The connection of a key, now served by this thread; nullptr when it was
  // closed meanwhile.
  std::shared_ptr<Conn> take(std::uint64_t key) {
    std::lock_guard<std::mutex> l(mu_);
    auto it = conns_.find(key);
    if (it == conns_.end() || it->second->serving) return nullptr;
    it->second->serving = true;
    return it->second;
  }

  // Back to waiting for its next bytes.
  void rearm(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard<std::mutex> l(mu_);
      c->serving = false;
    }
    if (!poller_->Arm(c->sock, c->key)) drop(c);
  }

  void drop(const std::shared_ptr<Conn>& c) {
    {
      std::lock_guard<std::mutex> l(mu_);
      conns_.erase(c->key);
    }
    poller_->Remove(c->sock);
  }

  // Reads what came; serves the requests once a head is whole.
  void handle(const std::shared_ptr<Conn>& c) {
    char buf[kChunk];
    ssize_t n = sock::Recv(c->sock, buf, sizeof buf);
    if (n <= 0) return drop(c);
    c->pending.append(buf, static_cast<size_t>(n));
    if (!c->started) {
      c->started = true;
      c->until = std::chrono::steady_clock::now() + std::chrono::seconds(kHeadSeconds);
    }
    // What stays after a reply is never a whole head, unless it is past the
    // bound, which serving it answers.
    while (c->headComplete()) {
      if (!serve(*c)) return drop(c);
      c->started = !c->pending.empty();
      c->until = std::chrono::steady_clock::now() + std::chrono::seconds(c->started ? kHeadSeconds : kIdleSeconds);
    }
    rearm(c);
  }

  // Serves the requests of a connection whose head has come; false when
  // the connection ends with them.
  bool serve(Conn& c) {
    struct Reset {
      ~Reset() {
        tCloseAfter = false;
        tRefused = false;
      }
    } reset;
    BoundedStream strm(c, read_timeout_sec_, write_timeout_sec_);
    for (;;) {
      strm.beginRequest();
      tCloseAfter = false;
      tRefused = c.refused;
      bool closed = false;
      bool ok = process_request(strm, c.left == 1, closed, nullptr);
      if (!strm.flush()) ok = false;
      --c.left;
      if (!ok || closed || tCloseAfter || strm.overlong() || c.left == 0) return false;
      // A request sent right behind this one (pipelining) is served here.
      if (strm.unread().find("\r\n\r\n") != std::string_view::npos) continue;
      break;
    }
    c.pending = std::string(strm.unread());
    c.scanned = 0;
    return true;
  }

  // Ends the connections that waited past their deadline, once a second
  // while any is open and not at all otherwise; and while every serving
  // thread is busy, starts another each kStuck in which none came back.
  void sweep() {
    std::unique_lock<std::mutex> l(mu_);
    auto nextSweep = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    std::uint64_t seen = served_.load();
    while (!stopping_) {
      if (starved_.load()) {
        seen = served_.load();
        const auto until = std::chrono::steady_clock::now() + kStuck;
        while (!stopping_ && std::chrono::steady_clock::now() < until) sweepCv_.wait_until(l, until);
        if (stopping_) break;
        if (idle_.load() > 0) {
          // A thread that took the last place since is looked after too.
          starved_ = false;
          if (idle_.load() == 0) starved_ = true;
        } else if (served_.load() == seen && !spare()) {
          starved_ = false;
        }
      } else if (conns_.empty()) {
        sweepCv_.wait(l);
        nextSweep = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        continue;
      } else {
        sweepCv_.wait_until(l, nextSweep);
      }
      const auto now = std::chrono::steady_clock::now();
      if (now < nextSweep) continue;
      nextSweep = now + std::chrono::seconds(1);
      std::vector<std::shared_ptr<Conn>> late;
      for (auto it = conns_.begin(); it != conns_.end();) {
        if (!it->second->serving && now >= it->second->until) {
          late.push_back(std::move(it->second));
          it = conns_.erase(it);
        } else {
          ++it;
        }
      }
      if (late.empty()) continue;
      l.unlock();
      for (auto& c : late) poller_->Remove(c->sock);
      late.clear();
      l.lock();
    }
  }

  void stopServing() {
    std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> open;
    {
      std::lock_guard<std::mutex> l(mu_);
      stopping_ = true;
    }
    sweepCv_.notify_all();
    if (sweeper_.joinable()) sweeper_.join();
    if (!poller_) return;
    // The connections being served end with their request.
    poller_->Stop();
    {
      std::unique_lock<std::mutex> l(mu_);
      while (threads_.load() != 0) endedCv_.wait_for(l, std::chrono::milliseconds(100));
      open.swap(conns_);
    }
    open.clear();
    poller_.reset();
  }

  std::mutex mu_;
  std::unordered_map<std::uint64_t, std::shared_ptr<Conn>> conns_;
  std::uint64_t lastKey_ = 0;
  bool stopping_ = false;
  std::condition_variable sweepCv_, endedCv_;
  std::thread sweeper_;
  std::unique_ptr<sock::Poller> poller_;
  // Serving threads, and those of them waiting for a connection.
  std::atomic<int> threads_{0}, idle_{0};
  const int cores_ = util::sys::UsableCores();
  // Requests handled, and whether every thread was found busy.
  std::atomic<std::uint64_t> served_{0};
  std::atomic<bool> starved_{false};
};

}  // namespace

struct Server::Impl {
  HTTPServer http;
  std::thread serveThread;
  std::atomic<bool> serveEnded{false};
  bool started = false;
};

Server::Server(cfg::Config c, std::shared_ptr<const WebFS> web)
    : cfg_(std::move(c)), web_(web ? std::move(web) : EmbeddedWeb()), impl_(std::make_unique<Impl>()) {}

Server::~Server() { Stop(); }

std::unique_ptr<Server> New(cfg::Config c, std::shared_ptr<const WebFS> web) {
  auto s = std::make_unique<Server>(std::move(c), std::move(web));
  linkInstances(*s);
  linkSwitch(*s);
  linkBedrock(*s);
  linkResources(*s);
  linkFirstScreen(*s);
  return s;
}

// The route table. Patterns ending in "/" answer every path below them;
// "/" (the interface files) answers everything else.
std::vector<Route> Server::routes() {
  auto m = [this](Status (Server::*fn)(const httplib::Request&, httplib::Response&)) -> Handler {
    return [this, fn](const httplib::Request& req, httplib::Response& res) { return (this->*fn)(req, res); };
  };
  // A route that changes something (or starts a program): GET and HEAD are
  // refused before its handler runs.
  auto act = [this](Status (Server::*fn)(const httplib::Request&, httplib::Response&)) -> Handler {
    return [this, fn](const httplib::Request& req, httplib::Response& res) -> Status {
      if (readMethod(req)) return methodNotAllowed();
      return (this->*fn)(req, res);
    };
  };
  return {
      {"/api/bootstrap", m(&Server::bootstrap)},
      {"/api/settings", m(&Server::settings)},
      {"/api/system", m(&Server::system)},
      {"/api/running", m(&Server::runningIDs)},
      {"/api/log", m(&Server::logTail)},
      {"/api/icons/", m(&Server::iconFile)},
      {"/api/tasks/", m(&Server::taskStatus)},
      {"/api/fonts", m(&Server::fontList)},
      {"/api/credits", m(&Server::creditsList)},
      {"/api/credits/license", m(&Server::creditsLicense)},
      {"/api/openurl", act(&Server::openURL)},
      {"/api/dirs", m(&Server::setDirs)},
      {"/api/pickdir", m(&Server::pickDir)},
      {"/api/cleanup", act(&Server::cleanupFiles)},
      // downloads
      {"/api/downloads", m(&Server::downloadList)},
      {"/api/downloads/clear", act(&Server::downloadClear)},
      {"/api/downloads/pause", act(&Server::downloadPause)},
      {"/api/downloads/resume", act(&Server::downloadResume)},
      {"/api/downloads/cancel", act(&Server::downloadCancel)},
      {"/api/downloads/pending/clear", act(&Server::pendingClear)},
      // download sources
      {"/api/sources", m(&Server::sourcesInfo)},
      {"/api/sources/test", act(&Server::sourcesTest)},
      // Java and GPU
      {"/api/java", m(&Server::javaList)},
      {"/api/java/scan", act(&Server::javaScan)},
      {"/api/java/download", act(&Server::javaDownload)},
      {"/api/gpu", m(&Server::gpu)},
      {"/api/gpu/relaunch", m(&Server::gpuRelaunch)},
      {"/api/versions", m(&Server::versionList)},
      {"/api/loaders", m(&Server::loaderList)},
      {"/api/instances", m(&Server::instances)},
      {"/api/instances/", m(&Server::instanceRoute)},
      // accounts
      {"/api/accounts", m(&Server::accounts)},
      {"/api/accounts/offline", act(&Server::accOffline)},
      {"/api/accounts/switch", act(&Server::accSwitch)},
      {"/api/accounts/delete", act(&Server::accDelete)},
      {"/api/accounts/ms/start", act(&Server::accMSStart)},
      {"/api/accounts/ms/status", m(&Server::accMSStatus)},
      {"/api/accounts/thirdparty", act(&Server::accThirdParty)},
      // skins
      {"/api/skins", m(&Server::skinList)},
      {"/api/skins/", m(&Server::skinFile)},
      {"/api/skin/upload", act(&Server::skinUpload)},
      {"/api/skin/lookup", act(&Server::skinLookup)},
      {"/api/skin/remote", m(&Server::skinRemote)},
      {"/api/skin/variant", m(&Server::skinVariant)},
      {"/api/skin/apply", act(&Server::skinApply)},
      {"/api/skin/mojang", act(&Server::skinMojang)},
      {"/api/skin/cooldown", m(&Server::skinCooldown)},
      {"/api/skin/mine", act(&Server::skinMine)},
      {"/api/skin/capes", m(&Server::skinCapes)},
      // Bedrock Edition copies
      {"/api/bedrock", m(&Server::bedrockList)},
      // the multiplayer tool
      {"/api/terracotta", m(&Server::tcInfo)},
      {"/api/terracotta/start", act(&Server::tcStart)},
      {"/api/terracotta/host", act(&Server::tcHost)},
      {"/api/terracotta/join", act(&Server::tcJoin)},
      {"/api/terracotta/reset", act(&Server::tcReset)},
      {"/api/terracotta/stop", act(&Server::tcStop)},
      // server-status lookup
      {"/api/mcstatus", m(&Server::mcStatus)},
      // the desktop widget
      {"/api/float", m(&Server::floatData)},
      {"/api/float/state", m(&Server::floatState)},
      {"/api/float/session-close", act(&Server::floatSessionClose)},
      // world saves and seed worlds
      {"/api/saves", m(&Server::saves)},
      {"/api/saves/open", act(&Server::saveOpen)},
      {"/api/seedmap/worlds", m(&Server::seedMapWorlds)},
      // official news
      {"/api/news", m(&Server::news)},
      {"/api/news/cover", m(&Server::newsCover)},
      // backgrounds
      {"/api/background", m(&Server::backgroundRoute), false},
      {"/api/background/clear", act(&Server::bgClear)},
      {"/api/background/file", m(&Server::bgFile)},
      {"/api/background/upload", act(&Server::bgUpload)},
      {"/api/background/open", act(&Server::bgOpen)},
      {"/api/background/remote", m(&Server::bgRemote)},
      {"/api/background/wallpaper", m(&Server::bgWallpaper)},
      {"/api/background/rescan",
       [](const httplib::Request& req, httplib::Response& res) -> Status {
         if (readMethod(req)) return methodNotAllowed();
         ojson out{{"ok", true}};
         ojson wall = wallScanJSON(scanSteamWallpapers(true));
         for (auto& [k, v] : wall.items()) out[k] = v;
         writeJSON(res, 200, out);
         return {};
       }},
      // daily luck
      {"/api/luck", m(&Server::luck)},
      // the launcher's own update
      {"/api/update/check", m(&Server::updateCheck)},
      {"/api/update/download", act(&Server::updateDownload)},
      {"/api/update/open", act(&Server::updateOpen)},
      {"/api/update/install", act(&Server::updateInstall)},
      // Modrinth resources
      {"/api/resources/search", m(&Server::resSearch)},
      {"/api/resources/project/", m(&Server::resProject)},
      {"/api/resources/versions", m(&Server::resVersions)},
      {"/api/resources/deps", m(&Server::resDeps)},
      {"/api/resources/install", act(&Server::resInstall)},
      // Modrinth modpacks
      {"/api/resources/install-modpack", act(&Server::resInstallModpack)},
      // dedicated servers
      {"/api/servers", m(&Server::servers)},
      {"/api/servers/", m(&Server::serverRoute)},
  };
}

Handler Server::wrap(Handler h) { return wrapWith(std::move(h), true); }

Handler Server::wrapWith(Handler h, bool answerOptions) {
  return [h = std::move(h), answerOptions](const httplib::Request& req, httplib::Response& res) -> Status {
    if (answerOptions && req.method == "OPTIONS") {
      writeJSON(res, 200, json{{"ok", true}});
      return {};
    }
    Status st;
    try {
      st = h(req, res);
    } catch (const std::exception& e) {
      st = Error(e.what());
    } catch (...) {
      st = Error("内部错误");
    }
    if (!st.ok()) {
      res.headers.clear();
      res.body.clear();
      writeJSON(res, 400, json{{"ok", false}, {"error", util::MaskSecrets(st.error().text())}});
    }
    return {};
  };
}

bool Server::gate(const httplib::Request& req, httplib::Response& res) const {
  int port = port_.load();
  std::string host = req.get_header_value("Host");
  auto hostOK = [&](std::string_view h) {
    auto colon = h.rfind(':');
    if (colon == std::string_view::npos || h.substr(colon + 1) != std::to_string(port)) return false;
    auto name = h.substr(0, colon);
    return name == "127.0.0.1" || util::EqualFold(name, "localhost");
  };
  bool ok = hostOK(host);
  if (ok && req.has_header("Origin")) {
    std::string origin = req.get_header_value("Origin");
    ok = origin == fmt::format("http://127.0.0.1:{}", port) || util::EqualFold(origin, fmt::format("http://localhost:{}", port));
  }
  // A browser marks every fetch with its initiator: only the launcher's own
  // page (same-origin) and the user's own navigation (none) pass. A page on
  // another port of this machine is "same-site" and must not drive the API.
  if (ok && req.has_header("Sec-Fetch-Site")) {
    std::string site = req.get_header_value("Sec-Fetch-Site");
    ok = util::EqualFold(site, "same-origin") || util::EqualFold(site, "none");
  }
  if (ok) return true;
  writeJSON(res, 403, json{{"ok", false}, {"error", "拒绝访问：只接受启动器自身页面与本机程序的请求"}});
  return false;
}

bool Server::admitBody(const httplib::Request& req, httplib::Response& res) const {
  BodyRule rule = bodyRule(req.path);
  // Only these methods have a reader that counts as it reads; the others
  // may carry no more than a JSON body, and never one of unknown length.
  bool counted = req.method == "POST" || req.method == "PUT" || req.method == "PATCH" || req.method == "DELETE";
  if (!counted) rule = BodyRule{};
  std::string length = req.get_header_value("Content-Length");
  bool tooLarge = false;
  // A request with neither a length nor chunks has no body: without this the
  // library would wait for one until the peer closes or the read stalls.
  if (counted && !req.has_header("Content-Length") && !req.has_header("Transfer-Encoding"))
    const_cast<httplib::Request&>(req).set_header("Content-Length", "0");
  if (!length.empty()) {
    errno = 0;
    char* end = nullptr;
    unsigned long long n = std::strtoull(length.c_str(), &end, 10);
    tooLarge = errno == ERANGE || !end || *end || n > rule.limit;
  } else if (!counted && req.has_header("Transfer-Encoding")) {
    tooLarge = true;
  }
  if (!tooLarge) return true;
  // Refused before a byte of the body is read; the connection ends with the
  // reply, since the unread body cannot be told from a next request.
  res.set_header("Connection", "close");
  tCloseAfter = true;
  writeJSON(res, 413, json{{"ok", false}, {"error", rule.tooLarge}});
  return false;
}

void Server::serveWithBody(const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
  BodyRule rule = bodyRule(req.path);
  Upload up;
  std::string body, failure;
  bool ok;
  if (!rule.upload && req.is_multipart_form_data()) {
    // A form goes only to the routes that take files; the library cannot
    // read one as a plain body. Refused unread, so the connection ends.
    res.set_header("Connection", "close");
    tCloseAfter = true;
    writeJSON(res, 400, json{{"ok", false}, {"error", "该接口不接受表单上传"}});
    return;
  }
  if (rule.upload && req.is_multipart_form_data()) {
    ok = spoolForm(content, rule, up, failure);
  } else {
    ok = content([&](const char* data, size_t n) {
      if (body.size() + n > rule.limit) {
        failure = rule.tooLarge;
        return false;
      }
      body.append(data, n);
      return true;
    });
  }
  if (!ok) {
    res.headers.clear();
    res.set_header("Connection", "close");
    tCloseAfter = true;
    writeJSON(res, failure.empty() ? 400 : 413,
              json{{"ok", false}, {"error", failure.empty() ? std::string("读取请求内容失败") : failure}});
    return;
  }
  // The handlers read the body from the request, as for a body read whole.
  const_cast<httplib::Request&>(req).body = std::move(body);
  UploadScope scope(rule.upload ? &up : nullptr);
  serve(req, res);
}

void Server::serve(const httplib::Request& req, httplib::Response& res) {
  RouteMatch m = routing_->router.match(req.path, rawQuery(req));
  if (!m.redirect.empty()) {
    res.set_redirect(m.redirect, 301);
    return;
  }
  if (m.index < 0) {
    staticHandler(req, res);
  } else if (nestsDeeper(req.body, kBodyDepthMax)) {
    // Refused before any handler walks it, whatever the route and method.
    writeJSON(res, 400, json{{"ok", false}, {"error", fmt::format("请求内容嵌套太深（上限 {} 层）", kBodyDepthMax)}});
  } else {
    (void)routing_->handlers[static_cast<size_t>(m.index)](req, res);
    // Whatever the route changed shows on the next first screen.
    if (req.method != "GET" && req.method != "HEAD" && req.method != "OPTIONS") noteChange();
  }
  sendAsIs(res);
}

void Server::staticHandler(const httplib::Request& req, httplib::Response& res) {
  std::string name = req.path.empty() ? std::string() : req.path.substr(1);
  if (name.empty()) name = "index.html";
  if (name == "float") {
    res.set_header("Cache-Control", "no-store");
    name = "float.html";
  }
  auto f = web_->Open(name);
  if (!f) f = web_->Open("index.html");
  if (!f) {
    res.status = 404;
    res.set_content("界面文件缺失：index.html\n", "text/plain; charset=utf-8");
    return;
  }
  if (util::StartsWith(name, "assets/skins/") || util::EndsWith(name, ".png")) {
    res.set_header("Cache-Control", "public, max-age=86400");
  }
  // The status stays unset so that a byte-range request is answered 206.
  writeKept(res, f->hold, f->data, f->type);
}

util::Result<std::string> Server::Start(const std::string& address) {
  auto colon = address.rfind(':');
  if (colon == std::string::npos) return Error(fmt::format("listen tcp {}: missing port in address", address));
  std::string host = address.substr(0, colon);
  std::string portText = address.substr(colon + 1);
  int port = -1;
  if (!portText.empty() && portText.size() <= 5 &&
      std::all_of(portText.begin(), portText.end(), [](unsigned char c) { return std::isdigit(c); })) {
    port = std::stoi(portText);
  }
  if (port < 0 || port > 65535) return Error(fmt::format("listen tcp {}: invalid port", address));
  if (host.empty()) host = "127.0.0.1";
  if (impl_->started) return Error("服务已启动");

  routing_ = std::make_unique<Routing>(routes(), *this);
  auto& http = impl_->http;
  // Connections and their threads are bounded, idle ones close soon, and a
  // stalled request or reply ends its connection. A handler may take as long
  // as it needs (a folder dialog): no limit applies while it runs.
  http.new_task_queue = [&http] { return http.acceptQueue(); };
  http.set_read_timeout(kStallSeconds, 0);
  http.set_write_timeout(kStallSeconds, 0);
  http.set_keep_alive_timeout(kIdleSeconds);
  http.set_keep_alive_max_count(1000);
  http.set_payload_max_length(kUploadMax);
  http.set_socket_options(sock::ListenOptions);
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (tRefused) {
      // Another user of this machine: nothing of the player's is theirs to
      // read or drive.
      res.set_header("Connection", "close");
      tCloseAfter = true;
      writeJSON(res, 403, json{{"ok", false}, {"error", kOtherUserRefused}});
      sendAsIs(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (gate(req, res) && admitBody(req, res)) return httplib::Server::HandlerResponse::Unhandled;
    sendAsIs(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  // Bodies are read through serveWithBody: counted against their route's
  // limit as they arrive, uploads straight to disk.
  auto withBody = [this](const httplib::Request& req, httplib::Response& res, const httplib::ContentReader& content) {
    serveWithBody(req, res, content);
  };
  http.Get(".*", h);
  http.Post(".*", h);
  http.Put(".*", h);
  http.Patch(".*", h);
  http.Delete(".*", h);
  http.Options(".*", h);
  http.Post(".*", withBody);
  http.Put(".*", withBody);
  http.Patch(".*", withBody);
  http.Delete(".*", withBody);

  int bound = -1;
  if (port == 0) {
    bound = http.bind_to_any_port(host);
  } else if (http.bind_to_port(host, port)) {
    bound = port;
  }
  if (bound <= 0) return Error(bindError(host, port));
  http.widenBacklog();
  port_.store(bound);
  impl_->started = true;
  impl_->serveThread = std::thread([this] {
    impl_->http.listen_after_bind();
    impl_->serveEnded = true;
  });
  // Stop only reaches a server that already runs its accept loop.
  while (!impl_->http.is_running() && !impl_->serveEnded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  applyProxy(Cfg());
  return fmt::format("http://{}:{}", host, bound);
}

void Server::Stop() {
  if (impl_ && impl_->started) {
    impl_->http.stop();
    if (impl_->serveThread.joinable()) impl_->serveThread.join();
    impl_->started = false;
  }
  {
    std::unique_lock<std::mutex> l(workMu_);
    workCv_.wait(l, [&] { return workers_ == 0; });
  }
  {
    std::lock_guard<std::mutex> l(sweepMu_);
    sweepStop_ = true;
  }
  sweepCv_.notify_all();
  if (sweepThread_.joinable()) sweepThread_.join();
}

// ---------------------------------------------------------------------------
// Configuration.

cfg::Config Server::Cfg() const {
  std::shared_lock<std::shared_mutex> l(mu_);
  return cfg_;
}

Status Server::saveLocked() {
  // Writers change the record first and save after: whatever was built from
  // the record before this point is rebuilt.
  cfgChanges_.fetch_add(1);
  Status st;
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    st = cfg_.Save();
  }
  if (st.ok()) return {};
  if (Logs) Logs("保存配置失败: " + st.error().text());
  return util::Wrap("保存配置失败：", st.error());
}

Status Server::save() {
  std::lock_guard<std::mutex> s(saveMu_);
  return saveLocked();
}

Status Server::editCfg(const std::function<void(cfg::Config&)>& change) {
  // Held from the change to the end of its save, so a failed save can put
  // back exactly what was there: memory and config.json always agree.
  std::lock_guard<std::mutex> s(saveMu_);
  cfg::Config before;
  {
    std::unique_lock<std::shared_mutex> l(mu_);
    before = cfg_;
    change(cfg_);
  }
  Status st = saveLocked();
  if (!st) {
    std::unique_lock<std::shared_mutex> l(mu_);
    cfg_ = std::move(before);
    cfgChanges_.fetch_add(1);
  }
  return st;
}

std::vector<cfg::JavaRuntime> Server::javaRuntimes() {
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    if (!cfg_.java.runtimes.empty()) return cfg_.java.runtimes;
  }
  // Without a scanner the configured (empty) list stands and nothing is saved.
  if (!links.scanJava) return {};
  std::vector<cfg::JavaRuntime> found = links.scanJava();
  // The scan is kept in memory only: the list is a cache of what the machine
  // holds, and this runs on reads (the first screen, the Java list), which
  // never change a stored file. The next save of the settings carries it.
  {
    std::unique_lock<std::shared_mutex> l(mu_);
    cfg_.java.runtimes = found;
    cfg_.java.lastScan = cfg::Time::Now();
  }
  return found;
}

void Server::applyProxy(const cfg::Config& c) {
  if (links.setProxy) links.setProxy(util::Trim(c.network.proxy));
}

}  // namespace api
