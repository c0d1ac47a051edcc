// The shared client and the request family.
#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <map>
#include <future>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "netx/engine.h"
#include "netx/transfer.h"
#include "netx/netx.h"
#include "util/strings.h"

namespace netx {

using detail::DataAction;
using detail::Engine;
using detail::Exchange;
using detail::ExchangeResult;
using util::Error;
using util::Result;
using util::Status;

namespace {

std::mutex tuningMu;
Tuning tuning;

struct Performed {
  ExchangeResult r;
  Response resp;
  bool capped = false;
  // The exchange failed (transport, deadline or read), capping aside.
  bool failed() const { return !(r.transportOK() || (capped && r.stopped && r.headersDone)); }
  // It failed after the reply's headers had arrived: a read failure.
  bool readFailure() const { return failed() && r.headersDone; }
};

}  // namespace

// Checks what building the request would check: a parsable http(s) address.
Status detail::CheckURL(const std::string& url) {
  std::string sent = Rewrite(url);
  CURLU* u = curl_url();
  CURLUcode rc = curl_url_set(u, CURLUPART_URL, sent.c_str(), CURLU_NON_SUPPORT_SCHEME);
  std::string scheme;
  if (rc == CURLUE_OK) {
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK && s) scheme = util::ToLower(s);
    curl_free(s);
  }
  curl_url_cleanup(u);
  if (rc != CURLUE_OK) return Error(fmt::format("地址格式不正确：{}", url));
  if (scheme != "http" && scheme != "https") return Error(fmt::format("不支持的地址（只接受 http/https）：{}", url));
  return {};
}

namespace {

// A pointer only: thread-local objects with destructors are unsafe under
// mingw-w64 (see threadCancel); the scope owns the note.
thread_local const WaitNote* threadNote = nullptr;

// How long a request runs before the calling thread's wait note shows it.
constexpr auto kNoteAfter = std::chrono::milliseconds(1000);

struct Watch {
  Millis stall{0};
  int64_t floor = 0;
  Millis floorWindow{0};
  const std::string* what = nullptr;  // set: the request may show in the wait note
};

Performed perform(const Request& req, const Watch& watch = {}) {
  auto x = std::make_shared<Exchange>();
  x->stall = watch.stall;
  x->floor = watch.floor;
  x->floorWindow = watch.floorWindow;
  x->url = req.url;
  x->method = req.method;
  x->headers = req.headers;
  x->body = req.body;
  x->multipart = req.multipart;
  x->timeout = req.timeout;
  x->plain = req.plain || req.direct;
  x->direct = req.direct;
  auto out = std::make_shared<Performed>();
  size_t cap = req.bodyCap;
  x->onHeaders = [out](int status, const std::vector<Header>& hs) {
    out->resp.status = status;
    out->resp.headers = hs;
    return true;
  };
  x->onData = [out, cap](const char* p, size_t n) {
    size_t room = cap - out->resp.body.size();
    if (n >= room) {
      out->resp.body.append(p, room);
      out->capped = true;
      return DataAction::Stop;
    }
    out->resp.body.append(p, n);
    return DataAction::Continue;
  };
  auto done = std::make_shared<std::promise<void>>();
  auto fut = done->get_future();
  x->onDone = [out, done](const ExchangeResult& r) {
    out->r = r;
    done->set_value();
  };
  if (cap == 0) {
    x->onData = [out](const char*, size_t) {
      out->capped = true;
      return DataAction::Stop;
    };
  }
  Engine::Instance().Submit(x);
  const WaitNote* note = threadNote;
  if (watch.what && note && note->begin && fut.wait_for(kNoteAfter) != std::future_status::ready) {
    std::string host = HostOf(Rewrite(req.url));
    note->begin(watch.what->empty() ? fmt::format("等待 {} 回应", host)
                                    : fmt::format("{}：等待 {} 回应", *watch.what, host));
    fut.wait();
    if (note->end) note->end();
  }
  fut.wait();
  return std::move(*out);
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

std::string queryEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out += static_cast<char>(c);
    else if (c == ' ')
      out += '+';
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

Status notOnEngine() {
  if (Engine::Instance().OnEngineThread())
    return Error("netx: a blocking request was made from a transfer callback");
  return {};
}

}  // namespace

void SetTuning(const Tuning& t) {
  std::lock_guard lk(tuningMu);
  tuning = t;
}

Tuning GetTuning() {
  std::lock_guard lk(tuningMu);
  return tuning;
}

Error StatusError(int status, const std::string& url) {
  return Error(fmt::format("{} 返回 HTTP {}：{}", HostOf(url), status, url));
}

std::string HostOf(std::string_view url) {
  auto p = url.find("://");
  std::string_view rest = p == std::string_view::npos ? url : url.substr(p + 3);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (!rest.empty() && rest.front() == '[') return std::string(rest.substr(1, rest.find(']') - 1));
  return std::string(rest.substr(0, rest.find(':')));
}

void SetProxy(const std::string& proxy) { Engine::Instance().SetProxy(proxy); }
std::shared_ptr<const ClientInfo> Client() { return Engine::Instance().Client(); }

std::string Response::header(std::string_view name) const { return detail::FindHeader(headers, name); }

Result<Response> Do(const Request& req) {
  if (auto st = notOnEngine(); !st) return st.error();
  if (auto st = detail::CheckURL(req.url); !st) return st.error();
  Performed p = perform(req);
  if (p.failed()) return Error(p.r.error);
  return std::move(p.resp);
}

Result<int> Stream(const Request& req, const StreamHandlers& handlers) {
  if (auto st = notOnEngine(); !st) return st.error();
  if (auto st = detail::CheckURL(req.url); !st) return st.error();
  auto x = std::make_shared<Exchange>();
  x->url = req.url;
  x->method = req.method;
  x->headers = req.headers;
  x->body = req.body;
  x->multipart = req.multipart;
  x->timeout = req.timeout;
  x->plain = req.plain || req.direct;
  x->direct = req.direct;
  x->fileTransfer = true;  // bytes as sent: no content decoding
  auto status = std::make_shared<int>(0);
  auto windowClosed = std::make_shared<std::atomic<bool>>(false);
  auto onHeaders = handlers.onHeaders;
  auto onData = handlers.onData;
  x->onHeaders = [status, onHeaders, windowClosed, window = handlers.window,
                  weak = std::weak_ptr<Exchange>(x)](int st, const std::vector<Header>& hs) {
    *status = st;
    if (onHeaders && !onHeaders(st, hs)) return false;
    if (window.count() > 0)
      Engine::Instance().After(window, [weak, windowClosed] {
        if (auto ex = weak.lock()) {
          *windowClosed = true;
          Engine::Instance().Abort(ex);
        }
      });
    return true;
  };
  x->onData = [onData](const char* p, size_t n) {
    return !onData || onData(p, n) ? DataAction::Continue : DataAction::Stop;
  };
  auto done = std::make_shared<std::promise<ExchangeResult>>();
  auto fut = done->get_future();
  x->onDone = [done](const ExchangeResult& r) { done->set_value(r); };
  Engine::Instance().Submit(x);
  ExchangeResult r = fut.get();
  if (r.stopped && r.headersDone && !r.aborted && !r.idle) return *status;
  if (*windowClosed && r.aborted && r.headersDone) return *status;
  if (!r.transportOK()) return Error(r.error);
  return *status;
}

namespace {

// Get; quick: another address is waiting, so a stall (no reply headers or
// body bytes for the stall limit) or a crawl below the speed floor gives
// this one up at once and sets stalled. Patient: a host that keeps silent
// for the hung limit, or through a whole time limit, is not asked again.
Result<std::string> getOne(const std::string& url, Millis timeout, bool quick, bool* stalled,
                           const std::string* what = nullptr, bool plain = false) {
  if (auto st = notOnEngine(); !st) return st.error();
  if (auto st = detail::CheckURL(url); !st) return st.error();
  Error last;
  Tuning t = GetTuning();
  Watch watch;
  watch.what = what;
  if (quick) {
    watch.stall = t.stall;
    watch.floor = t.floor;
    watch.floorWindow = t.floorWindow;
  } else {
    watch.stall = t.hung;
  }
  for (int n = 1; n <= 3; n++) {
    Request req;
    req.url = url;
    req.timeout = timeout;
    req.bodyCap = size_t{64} << 20;
    req.plain = plain;
    Performed p = perform(req, watch);
    if (p.r.stalled) {
      // A crawling host, like a silent one, is asked after the others for a
      // while: the next request would wait out the floor's window again.
      detail::NoteSilent(url, true);
      if (!quick) return detail::HungError(url);
      if (stalled) *stalled = true;
      return p.r.slow ? detail::SlowError(url) : detail::StallError(url);
    }
    if (p.r.anyByte) detail::NoteSilent(url, false);
    if (p.readFailure() && p.resp.status == 200) {
      last = Error(p.r.error);
      continue;
    }
    if (p.failed() && !p.r.headersDone) {
      last = Error(p.r.error);
      // A host that cannot be reached at all, with another address
      // waiting: that one is asked now, and this host after others for a
      // while.
      if (util::StartsWith(detail::FailureCause(p.r.code), "host ")) {
        detail::NoteSilent(url, true);
        if (quick) return last;
      }
      // Not a byte within the whole time limit: the host is silent, and
      // asking it twice more would only make the player wait longer.
      if (!p.r.anyByte && p.r.code == CURLE_OPERATION_TIMEDOUT) {
        detail::NoteSilent(url, true);
        return last;
      }
    } else if (p.resp.status != 200) {
      last = StatusError(p.resp.status, url);
    } else {
      return std::move(p.resp.body);
    }
    // No wait after the last attempt: it would wait for nothing.
    if (n < 3) std::this_thread::sleep_for(t.getStep * n);
  }
  return last;
}

}  // namespace

namespace {
std::mutex silentMu;
std::map<std::string, std::chrono::steady_clock::time_point>& silentHosts() {
  static auto* m = new std::map<std::string, std::chrono::steady_clock::time_point>();
  return *m;
}
constexpr auto kSilentFor = std::chrono::seconds(60);
}  // namespace

void detail::NoteSilent(const std::string& url, bool silent) {
  std::string origin = OriginOf(Rewrite(url));
  if (origin.empty()) return;
  std::lock_guard lk(silentMu);
  auto& m = silentHosts();
  if (silent)
    m[origin] = std::chrono::steady_clock::now();
  else
    m.erase(origin);
}

bool detail::RecentlySilent(const std::string& url) {
  std::lock_guard lk(silentMu);
  auto& m = silentHosts();
  if (m.empty()) return false;
  auto it = m.find(OriginOf(Rewrite(url)));
  if (it == m.end()) return false;
  if (std::chrono::steady_clock::now() - it->second < kSilentFor) return true;
  m.erase(it);
  return false;
}

ScopedWaitNote::ScopedWaitNote(WaitNote note) : cur_(std::move(note)), prev_(threadNote) { threadNote = &cur_; }
ScopedWaitNote::~ScopedWaitNote() { threadNote = prev_; }

Result<std::string> Get(const std::string& url, Millis timeout) {
  static const std::string unnamed;
  return getOne(url, timeout, false, nullptr, &unnamed);
}

Result<Fetched> GetFirst(const std::vector<std::string>& urls, const GetOptions& options) {
  // As the file downloads: while another address waits, a stalled one is
  // given up at once and tried once more, patiently, after all the others.
  struct Try {
    std::string url;
    bool retry;
  };
  std::deque<Try> queue;
  for (const auto& u : urls)
    if (!u.empty()) queue.push_back({u, false});
  // Hosts that kept silent for another request a moment ago are asked after
  // the others.
  std::stable_partition(queue.begin(), queue.end(), [](const Try& t) { return !detail::RecentlySilent(t.url); });
  std::optional<Error> last;
  auto failed = [&](const Error& e) {
    last = e;
    if (options.errors) options.errors->push_back(e);
  };
  while (!queue.empty()) {
    Try t = queue.front();
    queue.pop_front();
    bool stalled = false;
    bool quick = !t.retry && (!queue.empty() || options.more);
    auto r = getOne(t.url, options.timeout, quick, &stalled, &options.what, options.plain);
    // A judge sees empty bodies too: it may have its own word for them.
    if (r && (!r->empty() || options.accept)) {
      if (!options.accept) return Fetched{std::move(*r), t.url};
      if (auto ok = options.accept(t.url, *r); ok) return Fetched{std::move(*r), t.url};
      else failed(ok.error());
      continue;
    }
    // The patient try after the others; with more roads to come, those go first.
    if (stalled && !(queue.empty() && options.more)) queue.push_back({t.url, true});
    if (r)
      last.reset();
    else
      failed(r.error());
  }
  if (last) return *last;
  return Error("没有可用地址");
}

Result<std::string> GetAny(const std::vector<std::string>& urls, Millis timeout) {
  GetOptions o;
  o.timeout = timeout;
  auto r = GetFirst(urls, o);
  if (!r) return r.error();
  return std::move(r->body);
}

Result<std::string> PostJSON(const std::string& url, Millis timeout, std::optional<std::string_view> json) {
  if (auto st = notOnEngine(); !st) return st.error();
  if (auto st = detail::CheckURL(url); !st) return st.error();
  Request req;
  req.method = "POST";
  req.url = url;
  req.timeout = timeout;
  req.bodyCap = size_t{32} << 20;
  req.headers.push_back({"Content-Type", "application/json"});
  if (json) req.body = std::string(*json);
  Performed p = perform(req);
  if (p.failed()) return Error(p.r.error);
  if (p.resp.status < 200 || p.resp.status > 299) return Error(fmt::format("HTTP {}: {}", p.resp.status, p.resp.body));
  return std::move(p.resp.body);
}

Reply PostJSONAuth(const std::string& url, Millis timeout, const std::string& token,
                   std::optional<std::string_view> json) {
  Reply out;
  if (auto st = notOnEngine(); !st) return Reply{0, {}, st.error()};
  if (auto st = detail::CheckURL(url); !st) return Reply{0, {}, st.error()};
  Request req;
  req.method = "POST";
  req.url = url;
  req.timeout = timeout;
  req.bodyCap = size_t{8} << 20;
  req.headers.push_back({"Content-Type", "application/json"});
  req.headers.push_back({"Accept", "application/json"});
  if (!token.empty()) req.headers.push_back({"Authorization", bearer(token)});
  if (json) req.body = std::string(*json);
  Performed p = perform(req);
  if (p.failed() && !p.r.headersDone) return Reply{0, {}, Error(p.r.error)};
  out.status = p.resp.status;
  if (p.failed()) {
    out.error = Error(p.r.error);
    return out;
  }
  out.body = std::move(p.resp.body);
  if (out.status < 200 || out.status > 299) out.error = Error(fmt::format("HTTP {}: {}", out.status, out.body));
  return out;
}

Reply PostForm(const std::string& url, Millis timeout, const FormValues& form) {
  Reply out;
  if (auto st = notOnEngine(); !st) return Reply{0, {}, st.error()};
  if (auto st = detail::CheckURL(url); !st) return Reply{0, {}, st.error()};
  // Encoded the way URL query values are: sorted by name, '+' for spaces.
  auto sorted = form;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body;
  for (const auto& [name, values] : sorted)
    for (const auto& v : values) {
      if (!body.empty()) body += '&';
      body += queryEscape(name) + "=" + queryEscape(v);
    }
  Request req;
  req.method = "POST";
  req.url = url;
  req.timeout = timeout;
  req.bodyCap = size_t{4} << 20;
  req.headers.push_back({"Content-Type", "application/x-www-form-urlencoded"});
  req.body = std::move(body);
  Performed p = perform(req);
  if (!p.r.headersDone) return Reply{0, {}, Error(p.r.error)};
  out.status = p.resp.status;
  out.body = std::move(p.resp.body);
  if (out.status < 200 || out.status > 299) out.error = Error(fmt::format("HTTP {}", out.status));
  return out;
}

Result<std::string> GetWithAuth(const std::string& url, Millis timeout, const std::string& token) {
  if (auto st = notOnEngine(); !st) return st.error();
  if (auto st = detail::CheckURL(url); !st) return st.error();
  Request req;
  req.url = url;
  req.timeout = timeout;
  req.bodyCap = size_t{8} << 20;
  if (!token.empty()) req.headers.push_back({"Authorization", bearer(token)});
  Performed p = perform(req);
  if (!p.r.headersDone) return Error(p.r.error);
  if (p.resp.status < 200 || p.resp.status > 299) return Error(fmt::format("HTTP {}: {}", p.resp.status, p.resp.body));
  return std::move(p.resp.body);
}

}  // namespace netx
