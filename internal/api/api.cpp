#include "api/api.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "api/background.h"
#include "api/firstscreen.h"
#include "api/http.h"
#include "cfg/cfg_json.h"
#include "util/log.h"
#include "util/strings.h"

namespace api {

using util::Error;
using util::Status;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

std::mutex gVersionMu;
std::string gVersion;

// The HTTP library accepts connections without close-on-exec, so a program
// started while a connection is open (a game, a browser, a dialog) would keep
// a copy of it. Marks every socket of the process close-on-exec; called right
// after each accept.
void closeSocketsOnExec() {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  int self = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (!end || *end || fd < 3 || fd == self) continue;
    struct stat st{};
    if (::fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    int fl = ::fcntl(static_cast<int>(fd), F_GETFD);
    if (fl >= 0 && !(fl & FD_CLOEXEC)) ::fcntl(static_cast<int>(fd), F_SETFD, fl | FD_CLOEXEC);
  }
  ::closedir(d);
}

// The HTTP library compresses every text answer on the fly when the client
// accepts it, with brotli at its slowest setting: seconds of work for the
// interface's larger scripts on each load, to save nothing over 127.0.0.1.
// An answer of known length handed over as a content provider goes out as it
// is (byte ranges still apply).
void sendAsIs(httplib::Response& res) {
  if (res.body.empty()) return;
  auto body = std::make_shared<const std::string>(std::move(res.body));
  res.body.clear();
  std::string type = res.get_header_value("Content-Type");
  res.headers.erase("Content-Type");
  res.set_content_provider(body->size(), type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    if (offset >= body->size()) return false;
    return sink.write(body->data() + offset, std::min(length, body->size() - offset));
  });
}

// Every connection gets a thread of its own, so requests run concurrently
// without limit; shutdown waits for the running ones.
class ThreadPerConnection : public httplib::TaskQueue {
 public:
  ThreadPerConnection() : st_(std::make_shared<State>()) {}
  void enqueue(std::function<void()> fn) override {
    closeSocketsOnExec();
    {
      std::lock_guard<std::mutex> l(st_->mu);
      ++st_->running;
    }
    std::thread([st = st_, fn = std::move(fn)] {
      try {
        fn();
      } catch (...) {
        // A connection that fails ends alone; the server lives.
      }
      std::lock_guard<std::mutex> l(st->mu);
      if (--st->running == 0) st->cv.notify_all();
    }).detach();
  }
  void shutdown() override {
    std::unique_lock<std::mutex> l(st_->mu);
    st_->cv.wait(l, [&] { return st_->running == 0; });
  }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    int running = 0;
  };
  std::shared_ptr<State> st_;
};

void listenSocketOptions(int sock) {
  int yes = 1;
  ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  // A reply goes out as two writes (headers, then body). With Nagle's
  // algorithm the body waits for the client's delayed acknowledgement of the
  // headers, about 40 ms on every request of a kept-alive connection.
  // Accepted connections inherit the option from the listening socket.
  ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  // The API socket must not leak into games and servers started later.
  int fl = ::fcntl(sock, F_GETFD);
  if (fl >= 0) ::fcntl(sock, F_SETFD, fl | FD_CLOEXEC);
}

// Why binding host:port fails, in the form of the system's own message.
std::string bindError(const std::string& host, int port) {
  std::string addr = fmt::format("{}:{}", host, port);
  int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return fmt::format("listen tcp {}: socket: {}", addr, std::strerror(errno));
  listenSocketOptions(s);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  std::string why;
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) {
    why = fmt::format("listen tcp {}: 无效的地址", addr);
  } else if (::bind(s, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    why = fmt::format("listen tcp {}: bind: {}", addr, std::strerror(errno));
  } else if (::listen(s, 16) != 0) {
    why = fmt::format("listen tcp {}: listen: {}", addr, std::strerror(errno));
  } else {
    why = fmt::format("listen tcp {}: 无法监听", addr);
  }
  ::close(s);
  return why;
}

std::string percentEncodePath(std::string_view p) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : p) {
    if (std::isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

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
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // dropped
    } else if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out;
  for (auto part : parts) {
    out.push_back('/');
    out.append(part);
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out.push_back('/');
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

// httplib listens with a backlog of 5: a burst of new connections (a page
// opening its parallel requests, many local tools) overflows it, and the
// dropped handshakes cost the client a retransmission of 200 ms to a second.
class HTTPServer : public httplib::Server {
 public:
  void widenBacklog() {
    socket_t s = svr_sock_;
    if (s != INVALID_SOCKET) ::listen(s, SOMAXCONN);
  }
};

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
  return s;
}

// The route table. Patterns ending in "/" answer every path below them;
// "/" (the interface files) answers everything else.
std::vector<Route> Server::routes() {
  auto m = [this](Status (Server::*fn)(const httplib::Request&, httplib::Response&)) -> Handler {
    return [this, fn](const httplib::Request& req, httplib::Response& res) { return (this->*fn)(req, res); };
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
      {"/api/openurl", m(&Server::openURL)},
      {"/api/dirs", m(&Server::setDirs)},
      {"/api/pickdir", m(&Server::pickDir)},
      {"/api/cleanup", m(&Server::cleanupFiles)},
      // downloads
      {"/api/downloads", m(&Server::downloadList)},
      {"/api/downloads/clear", m(&Server::downloadClear)},
      {"/api/downloads/pause", m(&Server::downloadPause)},
      {"/api/downloads/resume", m(&Server::downloadResume)},
      {"/api/downloads/cancel", m(&Server::downloadCancel)},
      {"/api/downloads/pending/clear", m(&Server::pendingClear)},
      // download sources
      {"/api/sources", m(&Server::sourcesInfo)},
      {"/api/sources/test", m(&Server::sourcesTest)},
      // Java and GPU
      {"/api/java", m(&Server::javaList)},
      {"/api/java/scan", m(&Server::javaScan)},
      {"/api/java/download", m(&Server::javaDownload)},
      {"/api/gpu", m(&Server::gpu)},
      {"/api/gpu/relaunch", m(&Server::gpuRelaunch)},
      {"/api/versions", m(&Server::versionList)},
      {"/api/loaders", m(&Server::loaderList)},
      {"/api/instances", m(&Server::instances)},
      {"/api/instances/", m(&Server::instanceRoute)},
      // accounts
      {"/api/accounts", m(&Server::accounts)},
      {"/api/accounts/offline", m(&Server::accOffline)},
      {"/api/accounts/switch", m(&Server::accSwitch)},
      {"/api/accounts/delete", m(&Server::accDelete)},
      {"/api/accounts/ms/start", m(&Server::accMSStart)},
      {"/api/accounts/ms/status", m(&Server::accMSStatus)},
      {"/api/accounts/thirdparty", m(&Server::accThirdParty)},
      // skins
      {"/api/skins", m(&Server::skinList)},
      {"/api/skins/", m(&Server::skinFile)},
      {"/api/skin/upload", m(&Server::skinUpload)},
      {"/api/skin/lookup", m(&Server::skinLookup)},
      {"/api/skin/remote", m(&Server::skinRemote)},
      {"/api/skin/variant", m(&Server::skinVariant)},
      {"/api/skin/apply", m(&Server::skinApply)},
      {"/api/skin/mojang", m(&Server::skinMojang)},
      {"/api/skin/cooldown", m(&Server::skinCooldown)},
      {"/api/skin/mine", m(&Server::skinMine)},
      {"/api/skin/capes", m(&Server::skinCapes)},
      // Bedrock Edition copies
      {"/api/bedrock", m(&Server::bedrockList)},
      // the multiplayer tool
      {"/api/terracotta", m(&Server::tcInfo)},
      {"/api/terracotta/start", m(&Server::tcStart)},
      {"/api/terracotta/host", m(&Server::tcHost)},
      {"/api/terracotta/join", m(&Server::tcJoin)},
      {"/api/terracotta/reset", m(&Server::tcReset)},
      {"/api/terracotta/stop", m(&Server::tcStop)},
      // server-status lookup
      {"/api/mcstatus", m(&Server::mcStatus)},
      // the desktop widget
      {"/api/float", m(&Server::floatData)},
      {"/api/float/state", m(&Server::floatState)},
      {"/api/float/session-close", m(&Server::floatSessionClose)},
      // world saves and seed worlds
      {"/api/saves", m(&Server::saves)},
      {"/api/saves/open", m(&Server::saveOpen)},
      {"/api/seedmap/worlds", m(&Server::seedMapWorlds)},
      // official news
      {"/api/news", m(&Server::news)},
      {"/api/news/cover", m(&Server::newsCover)},
      // backgrounds
      {"/api/background", m(&Server::backgroundRoute), false},
      {"/api/background/clear", m(&Server::bgClear)},
      {"/api/background/file", m(&Server::bgFile)},
      {"/api/background/upload", m(&Server::bgUpload)},
      {"/api/background/open", m(&Server::bgOpen)},
      {"/api/background/remote", m(&Server::bgRemote)},
      {"/api/background/wallpaper", m(&Server::bgWallpaper)},
      {"/api/background/rescan",
       [](const httplib::Request&, httplib::Response& res) -> Status {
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
      {"/api/update/download", m(&Server::updateDownload)},
      {"/api/update/open", m(&Server::updateOpen)},
      {"/api/update/install", m(&Server::updateInstall)},
      // Modrinth resources
      {"/api/resources/search", m(&Server::resSearch)},
      {"/api/resources/project/", m(&Server::resProject)},
      {"/api/resources/versions", m(&Server::resVersions)},
      {"/api/resources/deps", m(&Server::resDeps)},
      {"/api/resources/install", m(&Server::resInstall)},
      // Modrinth modpacks
      {"/api/resources/install-modpack", m(&Server::resInstallModpack)},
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
  if (ok && util::EqualFold(req.get_header_value("Sec-Fetch-Site"), "cross-site")) ok = false;
  if (ok) return true;
  writeJSON(res, 403, json{{"ok", false}, {"error", "拒绝访问：只接受启动器自身页面与本机程序的请求"}});
  return false;
}

void Server::serve(const httplib::Request& req, httplib::Response& res) {
  RouteMatch m = routing_->router.match(req.path, rawQuery(req));
  if (!m.redirect.empty()) {
    res.set_redirect(m.redirect, 301);
    return;
  }
  if (m.index < 0) {
    staticHandler(req, res);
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
  res.set_content(f->data.data(), f->data.size(), f->type);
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
  http.new_task_queue = [] { return new ThreadPerConnection(); };
  // No time limits on requests: a long handler (a folder dialog, a large
  // upload) keeps its connection as long as it needs.
  http.set_read_timeout(24 * 3600, 0);
  http.set_write_timeout(24 * 3600, 0);
  http.set_keep_alive_timeout(60);
  http.set_keep_alive_max_count(1000000);
  http.set_socket_options(listenSocketOptions);
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (gate(req, res)) return httplib::Server::HandlerResponse::Unhandled;
    sendAsIs(res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto h = [this](const httplib::Request& req, httplib::Response& res) { serve(req, res); };
  http.Get(".*", h);
  http.Post(".*", h);
  http.Put(".*", h);
  http.Patch(".*", h);
  http.Delete(".*", h);
  http.Options(".*", h);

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

void Server::save() {
  // Writers change the record first and save after: whatever was built from
  // the record before this point is rebuilt.
  cfgChanges_.fetch_add(1);
  std::lock_guard<std::mutex> s(saveMu_);
  Status st;
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    st = cfg_.Save();
  }
  if (!st.ok() && Logs) Logs("保存配置失败: " + st.error().text());
}

void Server::editCfg(const std::function<void(cfg::Config&)>& change) {
  {
    std::unique_lock<std::shared_mutex> l(mu_);
    change(cfg_);
  }
  save();
}

std::vector<cfg::JavaRuntime> Server::javaRuntimes() {
  {
    std::shared_lock<std::shared_mutex> l(mu_);
    if (!cfg_.java.runtimes.empty()) return cfg_.java.runtimes;
  }
  // Without a scanner the configured (empty) list stands and nothing is saved.
  if (!links.scanJava) return {};
  std::vector<cfg::JavaRuntime> found = links.scanJava();
  {
    std::unique_lock<std::shared_mutex> l(mu_);
    cfg_.java.runtimes = found;
    cfg_.java.lastScan = cfg::Time::Now();
  }
  save();
  return found;
}

void Server::applyProxy(const cfg::Config& c) {
  if (links.setProxy) links.setProxy(util::Trim(c.network.proxy));
}

}  // namespace api
