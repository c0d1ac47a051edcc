#pragma once
// Mock outside services for tests, on 127.0.0.1 (random port):
// LocalServer runs one cpp-httplib server on its own thread for a handler of
// the test's; MockHTTP on top of it answers per path with the replies the
// test sets and records every request. Suites with a service of their own
// (a catalogue, counted file hosts) build it on LocalServer, Seen and Answer.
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

// A request as a mock service saw it.
struct Seen {
  std::string method;
  std::string path;                               // without the query
  std::string target;                             // path and query as sent, not decoded
  std::multimap<std::string, std::string> query;  // decoded
  std::string body;
  std::map<std::string, std::string> headers;
  std::string authorization, contentType, range;  // of the headers
  std::map<std::string, std::string> form;        // decoded fields of a form body
  std::string param(const std::string& k) const {
    auto it = query.find(k);
    return it == query.end() ? std::string() : it->second;
  }
  bool has(const std::string& k) const { return query.count(k) > 0; }
};
Seen Record(const httplib::Request& req);

struct Reply {
  int status = 200;
  std::string body;
  std::string type = "application/json";
  std::chrono::milliseconds delay{0};
};
// Sends r after its delay. As a real server: a byte range applies to a full
// reply only, which is then partial content (httplib would cut any body and
// keep its status).
void Answer(const httplib::Request& req, httplib::Response& res, const Reply& r);

// One server whose GET, POST and PUT requests all go to the handler. One request
// per connection, so stopping never waits for idle pooled ones. Declare it
// after everything its handler uses: members stop in reverse order.
class LocalServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
  explicit LocalServer(Handler h, const std::string& host = "127.0.0.1");
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string base() const;

 private:
  httplib::Server svr_;
  std::string host_;
  int port_ = 0;
  std::thread thread_;
};

// Replies set per path; paths without a reply answer 404.
class MockHTTP {
 public:
  using Seen = testsupport::Seen;
  using Reply = testsupport::Reply;
  using Handler = std::function<Reply(const Seen&)>;

  MockHTTP() = default;
  MockHTTP(const MockHTTP&) = delete;
  MockHTTP& operator=(const MockHTTP&) = delete;

  std::string base() const { return svr_.base(); }

  void on(const std::string& path, Handler h);
  void on(const std::string& path, Reply r);
  // Replies in turn; the last one repeats.
  void sequence(const std::string& path, std::vector<Reply> replies);
  void off(const std::string& path);

  std::vector<Seen> seen(const std::string& path) const;
  std::vector<Seen> all() const;
  size_t count(const std::string& path) const { return seen(path).size(); }
  size_t total() const;
  void clear();

 private:
  void dispatch(const httplib::Request& req, httplib::Response& res);

  mutable std::mutex mu_;
  std::map<std::string, Handler> routes_;
  std::vector<Seen> seen_;
  LocalServer svr_{[this](const httplib::Request& req, httplib::Response& res) { dispatch(req, res); }};
};

}  // namespace testsupport
