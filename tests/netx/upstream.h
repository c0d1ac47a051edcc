#pragma once
// A mock upstream for the download tests: cpp-httplib on 127.0.0.1 with a
// random port. It serves files with or without byte ranges, fails the first
// requests, cuts bodies short, drips or stalls, redirects, and records every
// request it sees.
#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace nettest {

inline constexpr size_t MiB = size_t{1} << 20;

// Deterministic bytes that differ at every offset (so misplaced ranges show).
inline std::string Bytes(size_t n, uint32_t seed = 1) {
  std::string s(n, '\0');
  uint32_t x = seed * 2654435761u + 12345u;
  for (size_t i = 0; i < n; i++) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s[i] = static_cast<char>(x);
  }
  return s;
}

struct Rec {
  std::string method;
  std::string path;  // as received; a forward proxy sees the absolute address
  std::string range;
  std::string userAgent;
  std::string auth;
  std::string contentType;
  std::string body;
};

struct FileSpec {
  std::string data;
  bool ranges = true;               // honour Range headers
  std::string acceptRanges = "bytes";  // "" sends no Accept-Ranges
  std::string etag;
  int failFirst = 0;                // the first N requests get failStatus
  int failStatus = 503;
  int truncateTimes = 0;            // the first N replies stop after truncateAt body bytes
  size_t truncateAt = 0;
  int stallTimes = 0;               // the first N replies pause stallMs at body byte stallAt
  size_t stallAt = 0;
  int stallMs = 0;
  int dripMs = 0;                   // sleep after each chunk
  size_t chunk = 256 * 1024;
  bool noLength = false;            // chunked reply without Content-Length
  // Status for a request with a Range header: 0 = serve the range; 200 =
  // ignore it and send everything; anything else = that status, no body.
  std::function<int(const std::string& range)> rangeStatus;
};

class Upstream {
 public:
  // host: the loopback address to listen on; 127.0.0.2 is another host than
  // 127.0.0.1 to a client.
  explicit Upstream(std::string host = "127.0.0.1") : host_(std::move(host)) {
    svr_.new_task_queue = [] { return new httplib::ThreadPool(64); };
    // One request per connection: stopping then never waits for idle keep-alive.
    svr_.set_keep_alive_max_count(1);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    svr_.Get(".*", h);
    svr_.Post(".*", h);
    svr_.Put(".*", h);
    svr_.Delete(".*", h);
    port_ = svr_.bind_to_any_port(host_);
    widenBacklog();
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~Upstream() { stop(); }

  void stop() {
    {
      std::lock_guard lk(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://" + host_ + ":" + std::to_string(port_); }
  std::string url(const std::string& path) const { return base() + path; }

  void serve(const std::string& path, FileSpec spec) {
    std::lock_guard lk(mu_);
    files_[path] = std::make_shared<FileSpec>(std::move(spec));
  }
  void reply(const std::string& path, int status, std::string body, std::map<std::string, std::string> headers = {}) {
    handle(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      for (const auto& [k, v] : headers) res.set_header(k, v);
      res.set_content(body, "application/octet-stream");
    });
  }
  void redirect(const std::string& path, const std::string& to, int code = 302) {
    handle(path, [=](const httplib::Request&, httplib::Response& res) {
      res.status = code;
      res.set_header("Location", to);
    });
  }
  void handle(const std::string& path, std::function<void(const httplib::Request&, httplib::Response&)> fn) {
    std::lock_guard lk(mu_);
    handlers_[path] = std::move(fn);
  }

  std::vector<Rec> requests() const {
    std::lock_guard lk(mu_);
    return recs_;
  }
  std::vector<Rec> requests(const std::string& path) const {
    std::vector<Rec> out;
    for (auto& r : requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
  size_t count(const std::string& path) const { return requests(path).size(); }
  int maxInFlight() const { return maxInFlight_; }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res) {
    // httplib would cut bodies to the Range itself; this mock decides alone.
    std::string range = req.get_header_value("Range");
    const_cast<httplib::Request&>(req).ranges.clear();
    std::shared_ptr<FileSpec> file;
    std::function<void(const httplib::Request&, httplib::Response&)> fn;
    int failIndex;
    {
      std::lock_guard lk(mu_);
      recs_.push_back({req.method, req.path, range, req.get_header_value("User-Agent"),
                       req.get_header_value("Authorization"), req.get_header_value("Content-Type"), req.body});
      failIndex = static_cast<int>(++hits_[req.path]);
      auto f = files_.find(req.path);
      if (f != files_.end()) file = f->second;
      auto h = handlers_.find(req.path);
      if (h != handlers_.end()) fn = h->second;
    }
    if (fn) return fn(req, res);
    if (!file) {
      res.status = 404;
      res.set_content("not found", "text/plain");
      return;
    }
    if (failIndex <= file->failFirst) {
      res.status = file->failStatus;
      res.set_content("unavailable", "text/plain");
      return;
    }
    serveFile(file, range, res);
  }

  void serveFile(const std::shared_ptr<FileSpec>& spec, const std::string& range, httplib::Response& res) {
    FileSpec& f = *spec;
    size_t size = f.data.size();
    size_t from = 0, to = size ? size - 1 : 0;
    res.status = 200;
    if (!f.acceptRanges.empty()) res.set_header("Accept-Ranges", f.acceptRanges);
    if (!f.etag.empty()) res.set_header("ETag", f.etag);
    if (!range.empty() && f.ranges) {
      int forced = f.rangeStatus ? f.rangeStatus(range) : 0;
      if (forced != 0 && forced != 200) {
        res.status = forced;
        return;
      }
      if (forced == 0) {
        unsigned long long a = 0, b = 0;
        int n = std::sscanf(range.c_str(), "bytes=%llu-%llu", &a, &b);
        if (n < 1 || a >= size) {
          res.status = 416;
          res.set_header("Content-Range", "bytes */" + std::to_string(size));
          return;
        }
        from = a;
        to = n == 2 ? std::min<size_t>(b, size - 1) : size - 1;
        res.status = 206;
        res.set_header("Content-Range",
                       "bytes " + std::to_string(from) + "-" + std::to_string(to) + "/" + std::to_string(size));
      }
    }
    size_t len = size ? to - from + 1 : 0;
    bool truncate = false, stall = false;
    {
      std::lock_guard lk(mu_);
      if (f.truncateTimes > 0) {
        f.truncateTimes--;
        truncate = true;
      }
      if (f.stallTimes > 0) {
        f.stallTimes--;
        stall = true;
      }
      inFlight_++;
      maxInFlight_ = std::max(maxInFlight_.load(), inFlight_.load());
    }
    auto provider = [this, spec, from, truncate, stall, stalled = false](size_t off, size_t length,
                                                                         httplib::DataSink& sink) mutable {
      size_t n = std::min(spec->chunk, length);
      if (truncate && off + n >= spec->truncateAt) {
        if (off < spec->truncateAt) sink.write(spec->data.data() + from + off, spec->truncateAt - off);
        return false;
      }
      if (stall && !stalled && off + n > spec->stallAt) {
        size_t k = spec->stallAt > off ? spec->stallAt - off : 0;
        if (k > 0) sink.write(spec->data.data() + from + off, k);
        stalled = true;
        if (!sleepFor(spec->stallMs)) return false;
        return true;
      }
      if (!sink.write(spec->data.data() + from + off, n)) return false;
      if (spec->dripMs > 0 && !sleepFor(spec->dripMs)) return false;
      return true;
    };
    auto releaser = [this](bool) { inFlight_--; };
    if (f.noLength) {
      res.set_chunked_content_provider(
          "application/octet-stream",
          [provider, len](size_t off, httplib::DataSink& sink) mutable {
            if (off >= len) {
              sink.done();
              return true;
            }
            return provider(off, len - off, sink);
          },
          releaser);
    } else {
      res.set_content_provider(len, "application/octet-stream", provider, releaser);
    }
  }

  // httplib listens with a backlog of 5; sixteen segments connecting at once
  // would then wait a second for a SYN retry. Listening again on the same
  // socket raises the backlog.
  void widenBacklog() {
    for (int fd = 3; fd < 4096; fd++) {
      sockaddr_in a{};
      socklen_t len = sizeof a;
      int listening = 0;
      socklen_t optlen = sizeof listening;
      if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0 && a.sin_family == AF_INET &&
          ntohs(a.sin_port) == port_ && a.sin_addr.s_addr == inet_addr(host_.c_str()) && ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &optlen) == 0 &&
          listening) {
        ::listen(fd, 256);
        return;
      }
    }
  }

  // Sleeps unless the server is stopping; false when it is.
  bool sleepFor(int ms) {
    std::unique_lock lk(mu_);
    return !cv_.wait_for(lk, std::chrono::milliseconds(ms), [this] { return stopping_; });
  }

  std::string host_;
  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, std::shared_ptr<FileSpec>> files_;
  std::map<std::string, std::function<void(const httplib::Request&, httplib::Response&)>> handlers_;
  std::map<std::string, size_t> hits_;
  std::vector<Rec> recs_;
  std::atomic<int> inFlight_{0};
  std::atomic<int> maxInFlight_{0};
};

// A host that takes connections and then says nothing at all, as a mirror
// whose server hangs: no reply headers ever come. With reset, it resets each
// connection as soon as it has taken it instead, as a mirror whose server
// crashes on every request. It counts the connections.
class Silent {
 public:
  explicit Silent(bool reset = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 64);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, reset] {
      for (;;) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;  // the listening socket was shut
        std::lock_guard lk(mu_);
        if (reset) {
          // After the request has come, as a server that crashes on it.
          char head[4096];
          (void)::recv(c, head, sizeof head, 0);
          linger now{1, 0};
          ::setsockopt(c, SOL_SOCKET, SO_LINGER, &now, sizeof now);
          ::close(c);
          ++resets_;
          continue;
        }
        held_.push_back(c);
      }
    });
  }
  ~Silent() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
    for (int c : held_) ::close(c);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  size_t connections() const {
    std::lock_guard lk(mu_);
    return held_.size() + resets_;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<int> held_;
  size_t resets_ = 0;
};

// The byte ranges asked for ("bytes=a-b"), in the order of their start.
inline std::vector<std::pair<int64_t, int64_t>> SegmentRanges(const std::vector<Rec>& recs) {
  std::vector<std::pair<int64_t, int64_t>> out;
  for (const auto& r : recs) {
    long long a, b;
    if (std::sscanf(r.range.c_str(), "bytes=%lld-%lld", &a, &b) == 2) out.emplace_back(a, b);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The ranges of a segmented file told apart: those of its plan, and the
// later pieces of them. A range that runs long beside finished ones is cut
// in two and its upper half asked for, and one that was stopped is asked
// for again from where it stopped; on a loaded machine any range can be
// either. A piece lies inside a range asked for before it.
struct CutRanges {
  std::vector<std::pair<int64_t, int64_t>> plan, halves;  // halves: the later pieces
};
inline std::string RangesText(const std::vector<std::pair<int64_t, int64_t>>& rs) {
  std::string out;
  for (const auto& r : rs) out += std::to_string(r.first) + "-" + std::to_string(r.second) + " ";
  return out;
}
inline CutRanges SplitOffHalves(const std::vector<std::pair<int64_t, int64_t>>& sorted) {
  CutRanges out;
  auto inside = [](const std::pair<int64_t, int64_t>& r, const std::vector<std::pair<int64_t, int64_t>>& of) {
    for (const auto& o : of)
      if (o.first < r.first && r.second <= o.second) return true;
    return false;
  };
  for (const auto& r : sorted) (inside(r, out.plan) || inside(r, out.halves) ? out.halves : out.plan).push_back(r);
  return out;
}

// How many bytes the ranges cover together: a piece inside another counts once.
inline int64_t CoveredBytes(std::vector<std::pair<int64_t, int64_t>> sorted) {
  std::sort(sorted.begin(), sorted.end());
  int64_t total = 0, end = -1;
  for (const auto& [a, b] : sorted) {
    if (b <= end) continue;
    total += b - std::max(a, end + 1) + 1;
    end = b;
  }
  return total;
}

}  // namespace nettest
