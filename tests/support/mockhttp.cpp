/*
 * Answers the tests' HTTP requests. LocalServer listens on its own thread and passes each request
 * to its handler; for MockHTTP that is dispatch, which records the request, looks up its route and
 * replies through Answer. The test thread shares the routes and the recorded requests, so mu_
 * guards both.
 */
#include "support/mockhttp.h"

#include <algorithm>

namespace testsupport {

Seen Record(const httplib::Request& req) {
  Seen s;
  s.method = req.method;
  s.path = req.path;
  s.target = req.target;
  for (auto& [k, v] : req.params) s.query.emplace(k, v);
  s.body = req.body;
  // A repeated header keeps its last value here, while query keeps every repeat.
  for (auto& [k, v] : req.headers) s.headers[k] = v;
  s.authorization = req.get_header_value("Authorization");
  s.contentType = req.get_header_value("Content-Type");
  s.range = req.get_header_value("Range");
  // Matches the prefix only, so a type followed by "; charset=utf-8" still has its form parsed.
  if (s.contentType.rfind("application/x-www-form-urlencoded", 0) == 0) {
    httplib::Params params;
    httplib::detail::parse_query_text(req.body, params);
    for (auto& [k, v] : params) s.form[k] = v;
  }
  return s;
}

void Answer(const httplib::Request& req, httplib::Response& res, const Reply& r) {
  if (r.delay.count() > 0) std::this_thread::sleep_for(r.delay);
  res.status = r.status;
  // httplib cuts the body to the request's ranges after the handler returns; clearing them keeps
  // an error body whole.
  if (r.status != 200)
    const_cast<httplib::Request&>(req).ranges.clear();
  else if (!req.ranges.empty())
    res.status = 206;
  res.set_content(r.body, r.type);
}

LocalServer::LocalServer(Handler h, const std::string& host) : host_(host) {
  svr_.set_keep_alive_max_count(1);
  svr_.Get(".*", h);
  svr_.Post(".*", h);
  svr_.Put(".*", h);
  port_ = svr_.bind_to_any_port(host_);
  thread_ = std::thread([this] { svr_.listen_after_bind(); });
  while (!svr_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LocalServer::~LocalServer() {
  // Makes listen_after_bind return, without which the join would never end.
  svr_.stop();
  if (thread_.joinable()) thread_.join();
}

std::string LocalServer::base() const { return "http://" + host_ + ":" + std::to_string(port_); }

void MockHTTP::on(const std::string& path, Handler h) {
  std::lock_guard<std::mutex> l(mu_);
  routes_[path] = std::move(h);
}

void MockHTTP::on(const std::string& path, Reply r) {
  on(path, [r = std::move(r)](const Seen&) { return r; });
}

void MockHTTP::sequence(const std::string& path, std::vector<Reply> replies) {
  // dispatch copies the handler for each request, so the copies share one counter; held by value,
  // it would restart at 0.
  auto n = std::make_shared<size_t>(0);
  on(path, [replies = std::move(replies), n](const Seen&) {
    // Two replies give indexes 0, 1, 1 and so on; replies must not be empty, or size() - 1 wraps.
    size_t i = std::min(*n, replies.size() - 1);
    ++*n;
    return replies[i];
  });
}

void MockHTTP::off(const std::string& path) {
  std::lock_guard<std::mutex> l(mu_);
  routes_.erase(path);
}

std::vector<Seen> MockHTTP::seen(const std::string& path) const {
  std::lock_guard<std::mutex> l(mu_);
  std::vector<Seen> out;
  for (const auto& s : seen_)
    if (s.path == path) out.push_back(s);
  return out;
}

std::vector<Seen> MockHTTP::all() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_;
}

size_t MockHTTP::total() const {
  std::lock_guard<std::mutex> l(mu_);
  return seen_.size();
}

void MockHTTP::clear() {
  std::lock_guard<std::mutex> l(mu_);
  seen_.clear();
}

void MockHTTP::dispatch(const httplib::Request& req, httplib::Response& res) {
  Seen s = Record(req);
  Handler h;
  {
    std::lock_guard<std::mutex> l(mu_);
    seen_.push_back(s);
    auto it = routes_.find(req.path);
    // Copied out so that it runs without the lock: a handler may then call on() or seen() itself.
    if (it != routes_.end()) h = it->second;
  }
  Answer(req, res, h ? h(s) : Reply{404, R"({"error":"not found"})"});
}

}  // namespace testsupport
