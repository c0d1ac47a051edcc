/*
 * Runs HTTP exchanges on one background thread around a curl multi handle. Other threads hand work
 * over as closures: Submit, Abort, Post and After all go through Impl::post into a locked inbox
 * that loop drains. From there start configures an easy handle, headerCb and writeCb feed the
 * caller's callbacks, and completed either follows a redirect on the same handle or calls finish,
 * which reports the result through onDone. A periodic tick resumes paused exchanges and ends
 * silent or slow ones. Transfer state belongs to the engine thread and has no lock; only the inbox
 * and the shared client do.
 */
#include "netx/engine.h"

#include <curl/curl.h>

#include <deque>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <unordered_map>

#include <fmt/format.h>

#include "netx/env.h"
#include "util/log.h"
#include "util/strings.h"

namespace netx::detail {

namespace {

// The receive buffer of a file transfer (each live one holds its own).
constexpr long kFileBuffer = 128 * 1024;
constexpr size_t kPoolMax = 256;
constexpr auto kTick = std::chrono::milliseconds(50);

bool isRedirect(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// Accepts a proxy only with an explicit scheme from the list below and a host.
// CURLU_NON_SUPPORT_SCHEME lets curl parse schemes it would otherwise reject, so the list makes
// the decision.
bool validProxy(const std::string& proxy) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = false;
  if (curl_url_set(u, CURLUPART_URL, proxy.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host) {
      std::string s = util::ToLower(scheme ? scheme : "");
      ok = s == "http" || s == "https" || s == "socks4" || s == "socks4a" || s == "socks5" || s == "socks5h";
    }
    curl_free(scheme);
    curl_free(host);
  }
  curl_url_cleanup(u);
  return ok;
}

}  // namespace

}  // namespace netx::detail

namespace netx {

// Returns a message for the user and, when libText is given, logs the technical cause. An empty
// libText means no logging, which completed uses for transfers its own callbacks ended.
std::string DescribeFailure(int code, const std::string& url, std::string_view libText) {
  std::string host = HostOf(url);
  if (host.empty()) host = url;
  std::string out;
  switch (static_cast<CURLcode>(code)) {
    case CURLE_COULDNT_RESOLVE_HOST:
      out = fmt::format("找不到服务器 {}（域名解析失败，请检查网络或 DNS）", host);
      break;
    case CURLE_COULDNT_RESOLVE_PROXY:
      out = "找不到代理服务器（域名解析失败，请检查代理设置）";
      break;
    case CURLE_COULDNT_CONNECT:
      out = fmt::format("无法连接到 {}（对方拒绝连接或网络不通）", host);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      out = fmt::format("连接 {} 超时", host);
      break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_USE_SSL_FAILED:
      out = fmt::format("与 {} 建立安全连接（TLS）失败，证书或加密协商有问题", host);
      break;
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
      out = fmt::format("与 {} 的连接中断了", host);
      break;
    case CURLE_TOO_MANY_REDIRECTS:
      out = fmt::format("{} 的跳转次数太多", host);
      break;
    case CURLE_UNSUPPORTED_PROTOCOL:
      out = fmt::format("{} 跳转到了不支持的地址（只接受 http/https）", host);
      break;
    case CURLE_ABORTED_BY_CALLBACK:
      out = fmt::format("对 {} 的请求已中止", host);
      break;
    default:
      out = fmt::format("访问 {} 失败（网络错误 {}）", host, code);
      break;
  }
  // The library's own words help a report, not the player. A host that
  // fails every file of a batch the same way would write a line per
  // attempt: one line per host and cause a minute is enough.
  if (!libText.empty()) {
    static std::mutex mu;
    struct Seen {
      std::chrono::steady_clock::time_point at;
      int quiet = 0;
    };
    // Allocated once and never freed, so no exit-time destructor can run while the detached engine
    // thread still uses it.
    static auto* seen = new std::map<std::pair<std::string, int>, Seen>();
    auto now = std::chrono::steady_clock::now();
    // -1 means log nothing, 0 a plain line, more the number of repeats left out. Failures at 0,
    // 10, 20 and 65 seconds log at 0, count two quietly, then log at 65 with quiet = 2.
    int quiet = -1;
    {
      std::lock_guard lk(mu);
      auto [it, fresh] = seen->try_emplace({host, code}, Seen{now, 0});
      if (fresh || now - it->second.at >= std::chrono::minutes(1)) {
        quiet = fresh ? 0 : it->second.quiet;
        it->second = Seen{now, 0};
      } else {
        it->second.quiet++;
      }
    }
    // Logging happens after the lock is released, so a slow log write does not hold up other
    // callers.
    if (quiet == 0)
      util::Logf("网络请求失败 {}: {}", url, libText);
    else if (quiet > 0)
      util::Logf("网络请求失败 {}: {}（上一分钟内另有 {} 次相同失败未记录）", url, libText, quiet);
  }
  return out;
}

}  // namespace netx

namespace netx::detail {

std::string OriginOf(std::string_view url) {
  CURLU* u = curl_url();
  if (!u) return {};
  std::string out;
  std::string text(url);
  if (curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK && scheme && host && port)
      out = util::ToLower(scheme) + "://" + util::ToLower(host) + ":" + port;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
  }
  curl_url_cleanup(u);
  return out;
}

// Matches substrings, so "X-Api-Key" and "Set-Cookie" both count. A harmless name that happens to
// contain one of the words is also held back after a redirect to another origin.
bool IsCredentialHeader(std::string_view name) {
  std::string n = util::ToLower(name);
  for (std::string_view word : {"auth", "cookie", "token", "key", "secret", "session"})
    if (n.find(word) != std::string::npos) return true;
  return false;
}

// The first match wins when a header repeats. A missing header and one with an empty value both
// give "".
std::string FindHeader(const std::vector<Header>& hs, std::string_view name) {
  for (const auto& h : hs)
    if (util::EqualFold(h.name, name)) return h.value;
  return {};
}

// Per-exchange state, touched only on the engine thread. It lives across all redirect hops; setup
// resets the per-reply fields, while the deadline, redirect count and byte counts carry on.
struct Exchange::State {
  CURL* easy = nullptr;
  curl_slist* hlist = nullptr;
  curl_mime* mime = nullptr;
  // The client as it was at start, so a later SetProxy does not change the proxy between hops.
  // Stays null for a plain exchange.
  std::shared_ptr<const ClientInfo> client;
  std::string sentURL;
  std::string origin;       // scheme, host and port of the first address sent
  std::string hopOrigin;    // and of the current hop's
  bool sameOrigin = true;   // the current hop goes to that origin
  std::string method;
  std::optional<std::string> body;
  std::vector<Header> hdrs;
  int status = 0;
  bool headersDone = false;
  bool redirecting = false;
  bool paused = false;
  // One of the exchange's own callbacks ended the transfer; completed uses it to tell this from a
  // real write error.
  bool stopped = false;
  // Set from start until finish, while the handle is in the active map. Together with done it
  // makes a second start or finish do nothing.
  bool active = false;
  bool done = false;
  int redirects = 0;
  // Covers all hops together, not each one; setup gives curl only what is left of it.
  std::optional<SteadyClock::time_point> deadline;
  // Starts at the exchange's start and is renewed on resume, unlike lastByte, whose zero value
  // means that nothing has arrived.
  SteadyClock::time_point lastActivity{};
  SteadyClock::time_point lastByte{};  // the last byte received (not the start)
  SteadyClock::time_point floorFrom{};  // since when the speed floor may judge
  int64_t rawBytes = 0;                 // every byte received, headers too
  int64_t rawCounted = 0;               // of those, added to the host's count
  int64_t bodyBytes = 0;                // body bytes of the final reply
  char errbuf[CURL_ERROR_SIZE] = {0};
};

// Constructor and destructor are defined here because unique_ptr needs the complete State, which
// the header only declares.
Exchange::Exchange() : st(std::make_unique<State>()) {}
Exchange::~Exchange() = default;

// Other threads may touch only inbox (under mu), client (under cmu), tid, and multi for
// curl_multi_wakeup, the one multi call that curl allows from another thread.
struct Engine::Impl {
  CURLM* multi = nullptr;
  // Empty until loop stores its id. An empty id equals no running thread, so posts made before
  // that still wake the loop.
  std::atomic<std::thread::id> tid{};
  std::mutex mu;
  std::vector<std::function<void()>> inbox;

  std::shared_mutex cmu;
  // The object is never changed once published; SetProxy swaps in a new one, so holders of the old
  // pointer can read it without a lock.
  std::shared_ptr<const ClientInfo> client = std::make_shared<ClientInfo>();

  // Engine thread only.
  std::unordered_map<CURL*, std::shared_ptr<Exchange>> active;
  std::vector<CURL*> pool;
  // Ordered by due time; a multimap, so two timers due at the same instant are both kept.
  std::multimap<SteadyClock::time_point, std::function<void()>> timers;
  SteadyClock::time_point lastTick{};
  // The last byte seen from each host (scheme://host:port), over all its
  // exchanges: what tells a hung host from a busy one.
  std::unordered_map<std::string, SteadyClock::time_point> originSeen;
  // The bytes each host has sent over all its exchanges, sampled a few
  // times a second: what the speed floor judges (many transfers sharing one
  // link are one host's speed, not each its own share).
  struct OriginRate {
    int64_t total = 0;
    std::deque<std::pair<SteadyClock::time_point, int64_t>> samples;
  };
  std::unordered_map<std::string, OriginRate> rates;
  SteadyClock::time_point lastSample{};

  // Adds only the bytes not yet counted, so tick and finish can both call it without counting any
  // twice.
  void count(Exchange& x) {
    auto& s = *x.st;
    if (s.rawBytes == s.rawCounted) return;
    rates[s.hopOrigin].total += s.rawBytes - s.rawCounted;
    s.rawCounted = s.rawBytes;
  }

  // Bytes the host sent over the last window; -1 while its samples do not
  // reach that far back.
  int64_t sentWithin(const std::string& origin, std::chrono::milliseconds window, SteadyClock::time_point now) {
    auto it = rates.find(origin);
    if (it == rates.end()) return -1;
    const auto& smp = it->second.samples;
    // Finds the newest sample at least a window old. With a 10 second window at t=20, a sample of
    // 1000 bytes at 9.9 is used rather than one at 10.15; a total of 5000 then gives 4000.
    const std::pair<SteadyClock::time_point, int64_t>* from = nullptr;
    for (const auto& p : smp) {
      if (p.first > now - window) break;
      from = &p;
    }
    if (!from) return -1;
    return it->second.total - from->second;
  }

  // Queues fn for the engine thread and never runs it inline, even when called from that thread.
  // Functions run in the order they were posted.
  void post(std::function<void()> fn) {
    bool first;
    {
      std::lock_guard lk(mu);
      first = inbox.empty();
      inbox.push_back(std::move(fn));
    }
    // The loop looks at its inbox before it waits again, so work that the
    // engine thread posts itself (the next file of a batch, a retry) needs
    // no wake-up, which would cost two system calls and a spurious turn;
    // nor does work that finds the inbox already holding some, whose poster
    // woke the loop.
    if (first && std::this_thread::get_id() != tid.load(std::memory_order_relaxed)) curl_multi_wakeup(multi);
  }

  // Called by curl once per header line. Returning anything but len makes curl fail the transfer
  // with CURLE_WRITE_ERROR, which is how an abort or a stop takes effect here.
  static size_t headerCb(char* p, size_t sz, size_t n, void* ud) {
    size_t len = sz * n;
    auto* x = static_cast<Exchange*>(ud);
    if (x->abortFlag.load(std::memory_order_relaxed)) return 0;
    auto& s = *x->st;
    s.lastActivity = s.lastByte = SteadyClock::now();
    s.rawBytes += static_cast<int64_t>(len);
    if (s.headersDone) return len;  // trailers
    std::string_view line(p, len);
    // A status line opens a new header block, so headers of an interim 1xx reply do not leak into
    // the final one.
    if (line.substr(0, 5) == "HTTP/") {
      s.hdrs.clear();
      return len;
    }
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // The blank line ends a block. A 1xx block is skipped, since the real reply is still to come.
    if (line.empty()) {
      long code = 0;
      curl_easy_getinfo(s.easy, CURLINFO_RESPONSE_CODE, &code);
      if (code / 100 == 1) return len;
      // A redirect status without Location cannot be followed, so it goes to onHeaders as a final
      // reply.
      if (isRedirect(code) && !FindHeader(s.hdrs, "Location").empty()) {
        // headersDone stays false: the caller never sees the redirect's headers or body, and
        // completed follows it once the transfer ends.
        s.redirecting = true;
        return len;
      }
      s.headersDone = true;
      s.status = static_cast<int>(code);
      if (x->onHeaders && !x->onHeaders(s.status, s.hdrs)) {
        s.stopped = true;
        return 0;
      }
      return len;
    }
    // A line that starts with white space continues the previous header's value (old-style
    // folding).
    if ((line.front() == ' ' || line.front() == '\t') && !s.hdrs.empty()) {
      s.hdrs.back().value += " " + util::Trim(line);
      return len;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    s.hdrs.push_back({std::string(line.substr(0, colon)), util::Trim(line.substr(colon + 1))});
    return len;
  }

  static size_t writeCb(char* p, size_t sz, size_t n, void* ud) {
    size_t len = sz * n;
    auto* x = static_cast<Exchange*>(ud);
    if (x->abortFlag.load(std::memory_order_relaxed)) return 0;
    auto& s = *x->st;
    s.lastActivity = s.lastByte = SteadyClock::now();
    s.rawBytes += static_cast<int64_t>(len);
    // The body of a redirect is read and dropped.
    if (s.redirecting || !s.headersDone) return len;
    s.bodyBytes += static_cast<int64_t>(len);
    if (!x->onData) return len;
    switch (x->onData(p, len)) {
      case DataAction::Continue:
        return len;
      case DataAction::Pause:
        s.paused = true;
        // curl keeps this block and delivers it again after the resume, so onData must not have
        // consumed the data when it returns Pause.
        return CURL_WRITEFUNC_PAUSE;
      case DataAction::Stop:
        break;
    }
    s.stopped = true;
    return 0;
  }

  // Reset clears every option the previous exchange set on a pooled handle. Connections are not
  // lost, because the multi handle holds them. May return null, which start reports as a failure.
  CURL* takeEasy() {
    if (!pool.empty()) {
      CURL* h = pool.back();
      pool.pop_back();
      curl_easy_reset(h);
      return h;
    }
    return curl_easy_init();
  }

  // Call only once the handle is out of the multi, or was never added: curl reads the header list
  // and the mime parts during the transfer. A null handle is allowed.
  void releaseEasy(Exchange& x) {
    auto& s = *x.st;
    if (s.hlist) curl_slist_free_all(s.hlist);
    s.hlist = nullptr;
    if (s.mime) curl_mime_free(s.mime);
    s.mime = nullptr;
    if (s.easy) {
      if (pool.size() < kPoolMax)
        pool.push_back(s.easy);
      else
        curl_easy_cleanup(s.easy);
    }
    s.easy = nullptr;
  }

  // Configures the easy handle for the exchange's current address and method.
  bool setup(Exchange& x, std::string& err) {
    auto& s = *x.st;
    CURL* h = s.easy;
    // Runs again for each redirect hop, so everything from the previous reply is cleared first.
    s.errbuf[0] = 0;
    s.hdrs.clear();
    s.headersDone = s.redirecting = s.paused = s.stopped = false;
    s.status = 0;
    curl_easy_setopt(h, CURLOPT_URL, s.sentURL.c_str());
    curl_easy_setopt(h, CURLOPT_PRIVATE, &x);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, s.errbuf);
    // Keeps curl from using signals, which do not mix with a multi-threaded process.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Schannel (the Windows build's TLS, certificates from the system's
    // store) fails a handshake whose revocation servers cannot be reached,
    // as a filtered or slow network often makes them; best effort still
    // refuses a certificate that is known revoked. OpenSSL ignores the bit.
    curl_easy_setopt(h, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_REVOKE_BEST_EFFORT));
    // completed follows redirects itself, so that each hop goes through Rewrite and the credential
    // check below.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, 30000L);
    curl_easy_setopt(h, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(h, CURLOPT_MAXAGE_CONN, 60L);
    // Otherwise a proxy's reply to CONNECT would reach headerCb and be taken for the final reply.
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(h, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &Impl::headerCb);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &x);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &Impl::writeCb);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &x);
    if (x.fileTransfer)
      curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kFileBuffer);
    else
      curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // direct wins over the shared proxy. A plain exchange, or one without a shared proxy, leaves
    // the option unset, so curl's own proxy environment variables apply.
    if (x.direct) {
      curl_easy_setopt(h, CURLOPT_PROXY, "");
    } else if (!x.plain && s.client && !s.client->proxy.empty()) {
      curl_easy_setopt(h, CURLOPT_PROXY, s.client->proxy.c_str());
      curl_easy_setopt(h, CURLOPT_NOPROXY, "");
    }
    if (s.deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*s.deadline - SteadyClock::now()).count();
      // Must fail here: curl takes a timeout of 0 as no limit. With a 30 second timeout and a
      // redirect after 12, the next hop gets 18000 ms.
      if (left <= 0) {
        err = fmt::format("访问 {} 超时（{} 秒内没有完成）", HostOf(s.sentURL), x.timeout.count() / 1000.0);
        return false;
      }
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }
    if (s.hlist) curl_slist_free_all(s.hlist);
    // A name with nothing after the colon removes curl's own Expect header, so a large upload does
    // not wait for a 100 reply.
    s.hlist = curl_slist_append(nullptr, "Expect:");
    for (const auto& hd : x.headers) {
      // Credentials were meant for the first address's origin only.
      if (!s.sameOrigin && IsCredentialHeader(hd.name)) continue;
      s.hlist = curl_slist_append(s.hlist, (hd.name + ": " + hd.value).c_str());
    }
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, s.hlist);
    if (s.mime) curl_mime_free(s.mime);
    s.mime = nullptr;
    const std::string& m = s.method;
    // Multipart wins over body. The method check matters after a redirect that turned a POST into
    // a GET, which must not send the parts again.
    if (!x.multipart.empty() && m != "GET" && m != "HEAD") {
      s.mime = curl_mime_init(h);
      for (const auto& part : x.multipart) {
        curl_mimepart* mp = curl_mime_addpart(s.mime);
        curl_mime_name(mp, part.name.c_str());
        curl_mime_data(mp, part.data.data(), part.data.size());
        if (!part.filename.empty()) curl_mime_filename(mp, part.filename.c_str());
        if (!part.contentType.empty()) curl_mime_type(mp, part.contentType.c_str());
      }
      curl_easy_setopt(h, CURLOPT_MIMEPOST, s.mime);
      // Changes only the verb; the request is still built as a POST.
      if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else if (m == "GET") {
      curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (m == "HEAD") {
      // Not CUSTOMREQUEST: with that, curl would wait for a body that a HEAD reply never has.
      curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
    } else if (m == "POST" || s.body) {
      // A POST without a body gets an empty one; with no POSTFIELDS curl would call its read
      // function for the data.
      if (!s.body) s.body.emplace();
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(s.body->size()));
      // curl does not copy this buffer, so s.body must stay unchanged until the transfer ends. The
      // explicit size lets it contain zero bytes.
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, s.body->data());
      if (m != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    } else {
      curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, m.c_str());
    }
    return true;
  }

  // Engine thread only. onDone may run from within start when the exchange is already aborted or
  // cannot be set up.
  void start(std::shared_ptr<Exchange> x) {
    auto& s = *x->st;
    if (s.active || s.done) return;
    // An Abort that came before the start is reported here, because finish ignores exchanges that
    // are not active.
    if (x->abortFlag) {
      ExchangeResult r;
      r.aborted = true;
      r.code = CURLE_ABORTED_BY_CALLBACK;
      r.error = "aborted";
      s.done = true;
      if (x->onDone) x->onDone(r);
      return;
    }
    if (!x->plain) {
      std::shared_lock lk(cmu);
      s.client = client;
    }
    s.method = x->method.empty() ? "GET" : x->method;
    s.body = x->body;
    s.sentURL = Rewrite(x->url);
    s.origin = OriginOf(s.sentURL);
    s.hopOrigin = s.origin;
    s.sameOrigin = true;
    // Counted from here, not from Submit, so time spent in the inbox is not charged.
    if (x->timeout.count() > 0) s.deadline = SteadyClock::now() + x->timeout;
    s.lastActivity = s.floorFrom = SteadyClock::now();
    s.easy = takeEasy();
    std::string err;
    if (!s.easy || !setup(*x, err)) {
      ExchangeResult r;
      r.code = s.easy ? CURLE_OPERATION_TIMEDOUT : CURLE_FAILED_INIT;
      r.error = err.empty() ? "curl_easy_init failed" : err;
      releaseEasy(*x);
      s.done = true;
      if (x->onDone) x->onDone(r);
      return;
    }
    s.active = true;
    // The map's shared_ptr keeps the exchange alive while curl holds raw pointers to it.
    active.emplace(s.easy, x);
    curl_multi_add_handle(multi, s.easy);
  }

  // Ends an active exchange and calls onDone last, when all state is settled. x must not refer to
  // the entry in active: the erase below would destroy it, so callers pass their own copy.
  void finish(const std::shared_ptr<Exchange>& x, ExchangeResult r) {
    auto& s = *x->st;
    // Makes a late Abort harmless and keeps onDone from running twice.
    if (!s.active) return;
    if (s.lastByte != SteadyClock::time_point{}) {
      auto& seen = originSeen[s.hopOrigin];
      if (s.lastByte > seen) seen = s.lastByte;
    }
    count(*x);
    curl_multi_remove_handle(multi, s.easy);
    active.erase(s.easy);
    releaseEasy(*x);
    s.active = false;
    s.done = true;
    r.status = s.headersDone ? s.status : 0;
    r.headersDone = s.headersDone;
    r.anyByte = s.lastByte != SteadyClock::time_point{};
    r.bodyBytes = s.bodyBytes;
    r.stopped = r.stopped || s.stopped;
    if (x->onDone) x->onDone(r);
  }

  void completed(CURL* easy, CURLcode code) {
    auto it = active.find(easy);
    if (it == active.end()) return;
    // A copy, since erasing the map entry may drop the last other reference.
    std::shared_ptr<Exchange> x = it->second;
    auto& s = *x->st;
    if (s.redirecting && code == CURLE_OK) {
      char* loc = nullptr;
      curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &loc);
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      // Copied at once: loc belongs to the handle, which is reset further down. curl has already
      // resolved a relative Location against the current address.
      std::string target = loc ? loc : "";
      std::string lower = util::ToLower(target);
      ExchangeResult r;
      if (target.empty() || !(util::StartsWith(lower, "http://") || util::StartsWith(lower, "https://"))) {
        r.code = CURLE_UNSUPPORTED_PROTOCOL;
        r.error = DescribeFailure(r.code, s.sentURL, "redirect to an unsupported address: " + target);
      } else if (s.redirects >= x->maxRedirects) {
        r.code = CURLE_TOO_MANY_REDIRECTS;
        r.error = DescribeFailure(r.code, s.sentURL, fmt::format("stopped after {} redirects", x->maxRedirects));
      } else {
        // The handle has to leave the multi before it is reset and configured anew.
        curl_multi_remove_handle(multi, easy);
        s.redirects++;
        s.sentURL = Rewrite(target);
        s.hopOrigin = OriginOf(s.sentURL);
        // Compared with the first origin, not the previous hop: going from A to B and back to A, B
        // gets no credentials but A does again. An origin that does not parse counts as different.
        s.sameOrigin = !s.hopOrigin.empty() && s.hopOrigin == s.origin;
        // 303 turns any method but HEAD into GET; 301 and 302 do so only for POST. A PUT answered
        // with 302 stays a PUT, and 307 or 308 keep method and body.
        if (status == 303 && s.method != "HEAD") {
          s.method = "GET";
          s.body.reset();
        } else if ((status == 301 || status == 302) && s.method == "POST") {
          s.method = "GET";
          s.body.reset();
        }
        std::string err;
        // Drops the last hop's options, such as a custom verb or upload data, that setup would not
        // overwrite.
        curl_easy_reset(easy);
        if (!setup(*x, err)) {
          active.erase(easy);
          releaseEasy(*x);
          s.active = false;
          s.done = true;
          r.code = CURLE_OPERATION_TIMEDOUT;
          r.error = err;
          if (x->onDone) x->onDone(r);
          return;
        }
        curl_multi_add_handle(multi, easy);
        return;
      }
      // Makes finish report status 0: a redirect that was not followed is no final reply.
      s.headersDone = false;
      finish(x, r);
      return;
    }
    ExchangeResult r;
    r.code = code;
    if (code == CURLE_WRITE_ERROR && (s.stopped || x->abortFlag.load(std::memory_order_relaxed))) {
      // Our own callbacks ended the transfer on purpose (a reply that is not
      // the one wanted, a probe that has read enough): the library calls that
      // a write failure, but nothing failed, and the log stays quiet.
      r.error = DescribeFailure(CURLE_ABORTED_BY_CALLBACK, s.sentURL, {});
    } else if (code != CURLE_OK) {
      // curl does not fill errbuf for every error, hence the generic text as a fallback.
      r.error = DescribeFailure(code, s.sentURL, s.errbuf[0] ? std::string(s.errbuf) : std::string(curl_easy_strerror(code)));
    }
    finish(x, r);
  }

  // Runs at most once per kTick, however often the loop turns.
  void tick() {
    auto now = SteadyClock::now();
    if (now - lastTick < kTick) return;
    lastTick = now;
    // Collected first and acted on later, because finish erases from active and would break the
    // iteration.
    std::vector<std::shared_ptr<Exchange>> idle, stalled, slow;
    std::vector<CURL*> resume;
    // A full pass before any judging: the stall check needs the newest byte over all of a host's
    // exchanges, not just those visited so far.
    for (auto& [easy, x] : active) {
      auto& s = *x->st;
      auto& seen = originSeen[s.hopOrigin];
      if (s.lastByte > seen) seen = s.lastByte;
      count(*x);
    }
    if (now - lastSample >= std::chrono::milliseconds(250)) {
      lastSample = now;
      for (auto& [origin, rate] : rates) {
        rate.samples.emplace_back(now, rate.total);
        // The front goes only when the next sample is also past 30 seconds, so the history still
        // reaches that far back. A longer floorWindow would find no sample old enough and never be
        // judged.
        while (rate.samples.size() > 2 && rate.samples[1].first < now - std::chrono::seconds(30))
          rate.samples.pop_front();
      }
    }
    for (auto& [easy, x] : active) {
      auto& s = *x->st;
      // A paused exchange is silent by its own choice, so no watchdog judges it. Without
      // stillPaused it resumes at the next tick.
      if (s.paused) {
        if (!x->stillPaused || !x->stillPaused()) resume.push_back(easy);
        continue;
      }
      if (x->idle.count() > 0 && now - s.lastActivity > x->idle)
        idle.push_back(x);
      else if (x->stall.count() > 0 && now - s.lastActivity > x->stall && now - originSeen[s.hopOrigin] > x->stall)
        stalled.push_back(x);
      else if (x->floor > 0 && x->floorWindow.count() > 0 && now - s.floorFrom >= x->floorWindow) {
        int64_t sent = sentWithin(s.hopOrigin, x->floorWindow, now);
        // Example: floor 10000 over 10000 ms with 90000 bytes sent compares 90 million with 100
        // million, so it is slow. A negative value means too little history to judge.
        if (sent >= 0 && sent * 1000 < x->floor * x->floorWindow.count()) slow.push_back(x);
      }
    }
    // Hosts without a transfer forget their time.
    if (active.empty()) {
      originSeen.clear();
      rates.clear();
    }
    for (CURL* easy : resume) {
      auto it = active.find(easy);
      if (it == active.end()) continue;
      auto& s = *it->second->st;
      // Cleared before curl_easy_pause, which may call writeCb right away; a new Pause from there
      // must not be overwritten.
      s.paused = false;
      // The time spent paused does not count as silence or slowness of the host.
      s.lastActivity = s.floorFrom = now;
      curl_easy_pause(easy, CURLPAUSE_CONT);
    }
    for (auto& x : idle) {
      ExchangeResult r;
      r.idle = true;
      r.code = CURLE_OPERATION_TIMEDOUT;
      r.error = fmt::format("{} 已经 {} 秒没有传来数据", HostOf(x->st->sentURL), x->idle.count() / 1000.0);
      finish(x, r);
    }
    for (auto& x : stalled) {
      ExchangeResult r;
      // idle is set as well, because transportOK looks at idle and not at stalled.
      r.idle = r.stalled = true;
      r.code = CURLE_OPERATION_TIMEDOUT;
      r.error = fmt::format("{} 已经 {} 秒没有任何回应", HostOf(x->st->sentURL), x->stall.count() / 1000.0);
      finish(x, r);
    }
    for (auto& x : slow) {
      if (!x->st->active) continue;
      ExchangeResult r;
      r.idle = r.stalled = r.slow = true;
      r.code = CURLE_OPERATION_TIMEDOUT;
      r.error = fmt::format("{} 速度过慢", HostOf(x->st->sentURL));
      finish(x, r);
    }
  }

  // One turn runs posted work, due timers, curl, finished transfers and the watchdogs, then waits.
  void loop() {
    tid.store(std::this_thread::get_id());
    NameThread("netx-loop");
    std::vector<std::function<void()>> ops;
    for (;;) {
      {
        std::lock_guard lk(mu);
        ops.swap(inbox);
      }
      // Runs without the lock, so an op may post more work; that lands in inbox for the next turn.
      for (auto& op : ops) op();
      ops.clear();
      auto now = SteadyClock::now();
      while (!timers.empty() && timers.begin()->first <= now) {
        // Moved out and erased before the call, so the map is consistent whatever fn does.
        auto fn = std::move(timers.begin()->second);
        timers.erase(timers.begin());
        fn();
      }
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        // Both values are passed by copy, since msg is no longer valid once completed removes the
        // handle.
        if (msg->msg == CURLMSG_DONE) completed(msg->easy_handle, msg->data.result);
      }
      tick();
      {
        std::lock_guard lk(mu);
        if (!inbox.empty()) continue;
      }
      long wait = active.empty() ? 1000 : static_cast<long>(kTick.count());
      if (!timers.empty()) {
        auto d = std::chrono::duration_cast<std::chrono::milliseconds>(timers.begin()->first - SteadyClock::now()).count();
        // The +1 makes up for rounding down: a timer due in 3.7 ms gives d = 3 and a wait of 4,
        // not an early wake-up. An overdue timer gives 0.
        wait = std::max<long>(0, std::min<long>(wait, d + 1));
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait), nullptr);
    }
  }
};

Engine::Engine() : impl_(new Impl) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  impl_->multi = curl_multi_init();
  curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, 128L);
  curl_multi_setopt(impl_->multi, CURLMOPT_PIPELINING, static_cast<long>(CURLPIPE_MULTIPLEX));
  // Started last, as the thread uses multi from its first turn.
  std::thread([impl = impl_] { impl->loop(); }).detach();
}

// The engine lives until the process ends; it is never destroyed, so no
// static destructor races its thread.
Engine& Engine::Instance() {
  static Engine* e = new Engine();
  return *e;
}

void Engine::Submit(std::shared_ptr<Exchange> x) {
  Impl* impl = impl_;
  impl->post([impl, x = std::move(x)]() mutable { impl->start(std::move(x)); });
}

// The flag stops the curl callbacks straight away; the posted finish then ends an exchange that is
// waiting or paused, where no callback would run.
void Engine::Abort(const std::shared_ptr<Exchange>& x) {
  if (!x) return;
  x->abortFlag = true;
  Impl* impl = impl_;
  impl->post([impl, x] {
    ExchangeResult r;
    r.aborted = true;
    r.code = CURLE_ABORTED_BY_CALLBACK;
    r.error = "aborted";
    impl->finish(x, r);
  });
}

void Engine::Post(std::function<void()> fn) { impl_->post(std::move(fn)); }

void Engine::After(std::chrono::milliseconds d, std::function<void()> fn) {
  Impl* impl = impl_;
  // Fixed at the call, so a delay in the inbox does not add to d.
  auto when = SteadyClock::now() + d;
  impl->post([impl, when, fn = std::move(fn)]() mutable { impl->timers.emplace(when, std::move(fn)); });
}

bool Engine::OnEngineThread() const { return std::this_thread::get_id() == impl_->tid; }

void Engine::SetProxy(const std::string& proxy) {
  std::unique_lock lk(impl_->cmu);
  // Compares with the setting as given, so an invalid proxy is remembered too and not parsed
  // again. Such a value leaves the new client's proxy at its default.
  if (proxy == impl_->client->proxySetting) return;
  auto c = std::make_shared<ClientInfo>();
  c->proxySetting = proxy;
  if (!proxy.empty() && validProxy(proxy)) c->proxy = proxy;
  impl_->client = std::move(c);
}

std::shared_ptr<const ClientInfo> Engine::Client() {
  std::shared_lock lk(impl_->cmu);
  return impl_->client;
}

}  // namespace netx::detail
