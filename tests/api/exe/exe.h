#pragma once
// The real launcher in server-only mode, its folders in a sandbox, and a
// client for its address.
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "support/sandbox.h"

namespace apiexe {

namespace fs = std::filesystem;
using nlohmann::json;

// One connection to 127.0.0.1 made with plain system calls (so that it also
// works in a child that changed its user), over IPv4 or over an IPv6 socket
// reaching the IPv4 address through its mapped form.
class Raw {
 public:
  explicit Raw(int port, bool v6 = false) {
    if (v6) {
      fd_ = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in6 sa{};
      sa.sin6_family = AF_INET6;
      sa.sin6_port = htons(static_cast<uint16_t>(port));
      ::inet_pton(AF_INET6, "::ffff:127.0.0.1", &sa.sin6_addr);
      if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) drop();
    } else {
      fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(static_cast<uint16_t>(port));
      sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) drop();
    }
  }
  ~Raw() { drop(); }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;
  bool ok() const { return fd_ >= 0; }

  // False once the server no longer takes bytes.
  bool send(std::string_view s) {
    while (!s.empty()) {
      ssize_t n = ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      s.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Everything the server sends until it closes or ms pass.
  std::string readAll(int ms) {
    std::string in;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (readSome(in, until)) {
    }
    return in;
  }
  // Whether the server closes the connection within ms.
  bool closedWithin(int ms) {
    std::string sink;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (readSome(sink, until)) {
    }
    return closed_;
  }

 private:
  bool readSome(std::string& into, std::chrono::steady_clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd_, POLLIN, 0};
    if (fd_ < 0 || left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      return false;
    }
    into.append(buf, static_cast<size_t>(n));
    return true;
  }
  void drop() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_ = -1;
  bool closed_ = false;
};

// The status of a whole HTTP reply ("HTTP/1.1 403 ..."), or 0.
inline int StatusOf(const std::string& reply) {
  if (reply.size() < 12 || reply.compare(0, 9, "HTTP/1.1 ") != 0) return 0;
  return std::atoi(reply.c_str() + 9);
}
// The body of a whole reply (after the blank line).
inline std::string BodyOf(const std::string& reply) {
  auto at = reply.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : reply.substr(at + 4);
}

class ExeTest : public ::testing::Test {
 protected:
  // Starts (or starts again) the launcher; the folders stay between starts.
  void run() {
    client.reset();
    // A start after another appends to the same log: its own line is the
    // one after what the log already held.
    fs::path log = tmp.path() / "app/VELMORA/logs/launcher.log";
    size_t before = fs::exists(log) ? testsupport::ReadAll(log).size() : 0;
    proc = std::make_unique<testsupport::LauncherProcess>(tmp.path() / "app", std::vector<std::string>{"-headless"},
                                                          sandbox.env());
    base.clear();
    for (int i = 0; i < 750 && base.empty() && alive(); ++i) {
      std::string text = fs::exists(log) ? testsupport::ReadAll(log) : std::string();
      auto at = text.size() > before ? text.find("已启动: ", before) : std::string::npos;
      auto end = at == std::string::npos ? at : text.find('\n', at);
      if (end != std::string::npos) {
        base = text.substr(at + std::string("已启动: ").size(), end - at - std::string("已启动: ").size());
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    }
    ASSERT_FALSE(base.empty()) << proc->output();
    port = std::stoi(base.substr(base.rfind(':') + 1));
    client = std::make_unique<httplib::Client>("127.0.0.1", port);
    client->set_read_timeout(20, 0);
  }
  void TearDown() override {
    client.reset();
    if (proc) proc->kill();
  }
  // Whether the launcher still runs (a crash ends it).
  bool alive() const { return proc && ::kill(proc->pid(), 0) == 0 && !zombie(); }
  bool zombie() const {
    std::string st = testsupport::ReadAll("/proc/" + std::to_string(proc->pid()) + "/stat");
    auto close = st.rfind(')');
    return close == std::string::npos || st.substr(close + 2, 1) == "Z";
  }
  fs::path data() const { return proc->dataDir(); }
  fs::path mc() const { return tmp.path() / "app/.minecraft"; }
  static json body(const httplib::Result& r) { return r ? json::parse(r->body, nullptr, false) : json(); }

  testsupport::Sandbox sandbox;
  testsupport::TempDir tmp;
  std::unique_ptr<testsupport::LauncherProcess> proc;
  std::unique_ptr<httplib::Client> client;
  std::string base;
  int port = 0;
};

}  // namespace apiexe
