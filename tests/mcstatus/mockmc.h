/*
 * Listens on a port picked by the system and serves one connection at a time on a background
 * thread, until the destructor raises a stop flag and joins it. A served connection normally runs
 * from handshake and status request to a reply chosen by the behaviour given at construction; two
 * behaviours stop before reading any packet. Packets are a VarInt length followed by that many
 * bytes, and the static helpers build and take apart this form. Decoded handshakes are stored
 * under a mutex, so a test can read them while the thread runs.
 */
#pragma once
// A stand-in Minecraft server on 127.0.0.1 that answers the status ping in
// one of several ways, well-behaved or not, and records the handshakes it got.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mctest {

enum class Behaviour {
  Normal,      // status, then the pong
  NoPong,      // status, then the connection closes
  Silent,      // accepts and never answers
  CloseEarly,  // closes right after accepting
  Huge,        // announces a 100 MiB packet
  LongVarInt,  // a length of six continuation bytes
  WrongID,     // a packet of another id than the status
  BadJSON,     // a status string that is no JSON
};

// Decoded fields of one connection's first packet; statusRequested tells whether the second packet
// was the one-byte status request.
struct Handshake {
  int protocol = 0;
  std::string host;
  int port = 0;
  int next = 0;
  bool statusRequested = false;
};

class MockMC {
 public:
  explicit MockMC(std::string statusJSON, Behaviour b = Behaviour::Normal)
      : status_(std::move(statusJSON)), behaviour_(b) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 8);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    // The bind asked for port 0, so the real number is known only after getsockname.
    port_ = ntohs(a.sin_port);
    // Started last, because loop() uses the socket and the other members at once.
    thread_ = std::thread([this] { loop(); });
  }
  ~MockMC() {
    // The thread checks the flag between 20 ms polls, so the join ends soon even if a client is
    // silent. The socket is closed only afterwards, when nothing polls it.
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  MockMC(const MockMC&) = delete;
  MockMC& operator=(const MockMC&) = delete;

  int port() const { return port_; }
  std::vector<Handshake> handshakes() const {
    std::lock_guard l(mu_);
    return seen_;
  }

  // A port on 127.0.0.1 that nothing listens on.
  static int closedPort() {
    // Binding lets the system pick a free port, and closing without listen leaves it with nobody
    // to answer.
    int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(s);
    return ntohs(a.sin_port);
  }

  // Writes seven bits per byte, lowest first, with the top bit set while more follow: 300 becomes
  // AC 02. The do-while makes 0 one zero byte.
  static void putVarInt(std::string& out, uint32_t u) {
    do {
      uint8_t b = u & 0x7f;
      u >>= 7;
      if (u) b |= 0x80;
      out.push_back(static_cast<char>(b));
    } while (u);
  }
  static std::string packet(const std::string& payload) {
    std::string out;
    putVarInt(out, static_cast<uint32_t>(payload.size()));
    return out + payload;
  }

 private:
  bool waitIn(int c) {
    while (!stop_) {
      pollfd p{c, POLLIN, 0};
      int r = ::poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }
  bool readByte(int c, uint8_t& b) { return waitIn(c) && ::recv(c, &b, 1, 0) == 1; }
  // False on a closed connection, a stop, or a fifth byte that still has its top bit set.
  bool readVarInt(int c, uint32_t& v) {
    v = 0;
    for (int i = 0; i < 5; ++i) {
      uint8_t b = 0;
      if (!readByte(c, b)) return false;
      v |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) return true;
    }
    return false;
  }
  bool readPacket(int c, std::string& out) {
    uint32_t len = 0;
    // Caps a packet at 65536 bytes, so a bad length cannot make it read on and on.
    if (!readVarInt(c, len) || len > (1u << 16)) return false;
    out.clear();
    while (out.size() < len) {
      uint8_t b = 0;
      if (!readByte(c, b)) return false;
      out.push_back(static_cast<char>(b));
    }
    return true;
  }
  static uint32_t varIntAt(const std::string& s, size_t& pos) {
    uint32_t v = 0;
    for (int i = 0; i < 5 && pos < s.size(); ++i) {
      auto b = static_cast<uint8_t>(s[pos++]);
      v |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
      if (!(b & 0x80)) break;
    }
    return v;
  }
  void sendAll(int c, const std::string& d) { (void)::send(c, d.data(), d.size(), MSG_NOSIGNAL); }

  void serve(int c) {
    if (behaviour_ == Behaviour::CloseEarly) return;
    if (behaviour_ == Behaviour::Silent) {
      char b;
      // Reads and drops what the client sends until it hangs up or the mock is stopped.
      while (waitIn(c) && ::recv(c, &b, 1, 0) > 0) {
      }
      return;
    }
    std::string hs, req;
    if (!readPacket(c, hs) || !readPacket(c, req)) return;
    Handshake h;
    size_t pos = 0;
    if (varIntAt(hs, pos) != 0) return;
    h.protocol = static_cast<int>(varIntAt(hs, pos));
    uint32_t n = varIntAt(hs, pos);
    h.host = hs.substr(pos, n);
    pos += n;
    // The port is two bytes, high one first: 63 DD is 99 * 256 + 221 = 25565.
    if (pos + 2 <= hs.size()) h.port = (static_cast<uint8_t>(hs[pos]) << 8) | static_cast<uint8_t>(hs[pos + 1]);
    pos += 2;
    h.next = static_cast<int>(varIntAt(hs, pos));
    h.statusRequested = req == std::string(1, '\0');
    {
      std::lock_guard l(mu_);
      seen_.push_back(h);
    }
    std::string body;
    switch (behaviour_) {
      case Behaviour::Huge: {
        std::string out;
        // Only the length, 104857600, is sent; the connection then closes without a body.
        putVarInt(out, 100u << 20);
        sendAll(c, out);
        return;
      }
      case Behaviour::LongVarInt:
        sendAll(c, std::string(6, '\xff'));
        return;
      case Behaviour::WrongID:
        putVarInt(body, 0x05);
        break;
      case Behaviour::BadJSON:
        putVarInt(body, 0x00);
        // The length of the text below, so the packet itself is well formed and only its content
        // is bad.
        putVarInt(body, 8);
        body += "not json";
        break;
      default:
        putVarInt(body, 0x00);
        putVarInt(body, static_cast<uint32_t>(status_.size()));
        body += status_;
    }
    sendAll(c, packet(body));
    // All but Normal end here, and loop() closes the connection without a pong.
    if (behaviour_ != Behaviour::Normal) return;
    std::string ping;
    // The pong is the ping sent back unchanged, id and payload alike.
    if (readPacket(c, ping)) sendAll(c, packet(ping));
  }

  void loop() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      serve(c);
      ::close(c);
    }
  }

  std::string status_;
  Behaviour behaviour_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mu_;
  std::vector<Handshake> seen_;
};

}  // namespace mctest
