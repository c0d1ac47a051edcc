#pragma once
// A mock outside service for tests: one cpp-httplib server on 127.0.0.1
// (random port) whose replies the test sets per path, recording every
// request. Paths without a reply answer 404.
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

class MockHTTP {
 public:
  struct Seen {
    std::string method;
    std::string path;                           // without the query
    std::string target;                         // path and query as sent, not decoded
    std::multimap<std::string, std::string> query;  // decoded
    std::string body;
    std::map<std::string, std::string> headers;
    std::string param(const std::string& k) const {
      auto it = query.find(k);
      return it == query.end() ? std::string() : it->second;
    }
    bool has(const std::string& k) const { return query.count(k) > 0; }
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::string type = "application/json";
    std::chrono::milliseconds delay{0};
  };
  using Handler = std::function<Reply(const Seen&)>;

  MockHTTP() {
    // One request per connection, so stopping never waits for idle ones.
    svr_.set_keep_alive_max_count(1);
    auto h = [this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); };
    svr_.Get(".*", h);
    svr_.Post(".*", h);
    port_ = svr_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~MockHTTP() {
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }
  MockHTTP(const MockHTTP&) = delete;
  MockHTTP& operator=(const MockHTTP&) = delete;

  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  void on(const std::string& path, Handler h) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[path] = std::move(h);
  }
  void on(const std::string& path, Reply r) {
    on(path, [r = std::move(r)](const Seen&) { return r; });
  }
  void off(const std::string& path) {
    std::lock_guard<std::mutex> l(mu_);
    routes_.erase(path);
  }

  std::vector<Seen> seen(const std::string& path) const {
    std::lock_guard<std::mutex> l(mu_);
    std::vector<Seen> out;
    for (const auto& s : seen_)
      if (s.path == path) out.push_back(s);
    return out;
  }
  std::vector<Seen> all() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_;
  }
  size_t count(const std::string& path) const { return seen(path).size(); }
  size_t total() const {
    std::lock_guard<std::mutex> l(mu_);
    return seen_.size();
  }
  void clear() {
    std::lock_guard<std::mutex> l(mu_);
    seen_.clear();
  }

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res) {
    Seen s;
    s.method = req.method;
    s.path = req.path;
    s.target = req.target;
    for (auto& [k, v] : req.params) s.query.emplace(k, v);
    s.body = req.body;
    for (auto& [k, v] : req.headers) s.headers[k] = v;
    Handler h;
    {
      std::lock_guard<std::mutex> l(mu_);
      seen_.push_back(s);
      auto it = routes_.find(req.path);
      if (it != routes_.end()) h = it->second;
    }
    Reply r = h ? h(s) : Reply{404, R"({"error":"not found"})"};
    if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
    res.status = r.status;
    // As a real server: a byte range applies to a full reply only, which is
    // then partial content (httplib would cut any body and keep its status).
    if (r.status != 200)
      const_cast<httplib::Request&>(req).ranges.clear();
    else if (!req.ranges.empty())
      res.status = 206;
    res.set_content(r.body, r.type);
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
};

}  // namespace testsupport
