// The status ping of a Java Edition server: handshake and status request on
// one TCP connection, the status JSON read back in VarInt-framed packets of
// bounded size, then a ping for the round-trip time. Every step runs against
// one deadline, name resolution included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "api/mcstatus.h"
#include "util/json.h"
#include "util/strings.h"

namespace api {

using util::Error;
using util::Result;
using util::Status;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

std::mutex deadlineMu;
std::chrono::milliseconds pingDeadline = 18s;

// A copy taken under the lock. pingJavaServer asks once at its start, so a change made meanwhile
// applies to later pings only.
std::chrono::milliseconds currentDeadline() {
  std::lock_guard l(deadlineMu);
  return pingDeadline;
}

// How long a server may take to answer the ping after its status.
constexpr auto kPongWait = 3s;
// The handshake's protocol number: -1 asks without claiming a version.
constexpr int kAnyProtocol = -1;

const char* const kStalled = "服务器没有在限定时间内回应";
const char* const kClosed = "服务器提前断开了连接";
const char* const kGarbled = "服务器的回应不是有效的状态数据";

// Closes the socket on every return path of pingJavaServer. Copying is deleted because two owners
// would close the same number twice.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Whole milliseconds left, rounded down, and 0 once the time has passed. It must not be negative,
// which poll takes as waiting without limit; the cap of 1 << 30 keeps the value within an int.
int msLeft(Clock::time_point until) {
  auto d = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
  return d <= 0 ? 0 : static_cast<int>(std::min<long long>(d, 1 << 30));
}

// The time left is worked out again on each turn, so repeated signals cannot stretch the wait.
// True may also mean an error or hang-up on the socket, which the caller's next socket call
// reports.
bool waitFor(int fd, short events, Clock::time_point until) {
  for (;;) {
    pollfd p{fd, events, 0};
    int r = ::poll(&p, 1, msLeft(until));
    if (r > 0) return true;
    if (r == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Name resolution on a thread of its own, so a slow resolver cannot hold the
// request past its deadline; a late answer is freed by whoever finishes last.
struct Resolved {
  std::mutex mu;
  std::condition_variable cv;
  // Tells a finished lookup without addresses from one still running, and lets the waiter ignore
  // spurious wake-ups.
  bool done = false;
  addrinfo* list = nullptr;
  ~Resolved() {
    if (list) ::freeaddrinfo(list);
  }
};

// Null for a failed lookup as well as for a late one. The detached thread works on its own copies
// of host and port and its own share of r, so the caller may return first.
std::shared_ptr<Resolved> resolve(const std::string& host, int port, Clock::time_point until) {
  auto r = std::make_shared<Resolved>();
  std::thread([r, host, service = std::to_string(port)] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* list = nullptr;
    // A failed getaddrinfo leaves nothing to free, so the pointer is cleared for the destructor's
    // sake.
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &list) != 0) list = nullptr;
    std::lock_guard l(r->mu);
    r->list = list;
    r->done = true;
    r->cv.notify_all();
  }).detach();
  std::unique_lock l(r->mu);
  if (!r->cv.wait_until(l, until, [&] { return r->done; })) return nullptr;
  return r->list ? r : nullptr;
}

// A connected socket and the numeric address it reached; -1 when none of
// the addresses answered in time.
int connectAny(const addrinfo* list, Clock::time_point until, std::string& ip) {
  for (const addrinfo* a = list; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) continue;
    int r = ::connect(fd, a->ai_addr, a->ai_addrlen);
    // The socket is non-blocking, so connect normally reports EINPROGRESS. Becoming writable says
    // only that the attempt is over; SO_ERROR says whether it succeeded. On a timeout r stays -1
    // and the socket is closed below.
    if (r != 0 && errno == EINPROGRESS && waitFor(fd, POLLOUT, until)) {
      int err = 0;
      socklen_t len = sizeof err;
      r = (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0) ? 0 : -1;
    }
    if (r == 0) {
      char buf[INET6_ADDRSTRLEN] = {};
      // inet_ntop wants the bare address, which lies at a different place in each family's
      // sockaddr.
      const void* src = a->ai_family == AF_INET6
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(a->ai_addr)->sin6_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(a->ai_addr)->sin_addr);
      if (::inet_ntop(a->ai_family, src, buf, sizeof buf)) ip = buf;
      return fd;
    }
    ::close(fd);
    if (msLeft(until) == 0) break;
  }
  return -1;
}

// Tries to send before it waits, and carries on from off after a partial send. MSG_NOSIGNAL turns
// a peer that has gone into an error return instead of a SIGPIPE that would end the program.
Status sendAll(int fd, const std::string& data, Clock::time_point until) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
    if (n > 0) {
      off += static_cast<size_t>(n);
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
      if (!waitFor(fd, POLLOUT, until)) return Error(kStalled);
    } else {
      return Error(kClosed);
    }
  }
  return {};
}

// Reads exactly n bytes into out.
Status recvExact(int fd, char* out, size_t n, Clock::time_point until) {
  size_t off = 0;
  while (off < n) {
    ssize_t r = ::recv(fd, out + off, n - off, 0);
    if (r > 0) {
      off += static_cast<size_t>(r);
    } else if (r == 0) {
      // Zero means the peer closed its side, so the remaining bytes will not come.
      return Error(kClosed);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      if (!waitFor(fd, POLLIN, until)) return Error(kStalled);
    } else {
      return Error(kClosed);
    }
  }
  return {};
}

// Seven bits a byte, lowest first, with the high bit set while more follow: 300 becomes AC 02. The
// unsigned copy shifts in zeros, so -1 ends after five bytes, FF FF FF FF 0F. Zero still writes
// one byte.
void putVarInt(std::string& out, int v) {
  auto u = static_cast<uint32_t>(v);
  do {
    uint8_t b = u & 0x7f;
    u >>= 7;
    if (u) b |= 0x80;
    out.push_back(static_cast<char>(b));
  } while (u);
}

void putString(std::string& out, std::string_view s) {
  // The length counts UTF-8 bytes, not characters.
  putVarInt(out, static_cast<int>(s.size()));
  out.append(s);
}

// The length in front covers the payload only, not itself.
std::string framed(const std::string& payload) {
  std::string out;
  putVarInt(out, static_cast<int>(payload.size()));
  return out + payload;
}

// A VarInt of at most five bytes read from the socket.
Result<int> readVarIntFrom(int fd, Clock::time_point until) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    char c = 0;
    // One byte at a time, so that nothing of the packet after the length is taken from the socket.
    if (auto st = recvExact(fd, &c, 1, until); !st.ok()) return st.error();
    auto b = static_cast<uint8_t>(c);
    v |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return static_cast<int>(v);
  }
  return Error(kGarbled);
}

// A VarInt of at most five bytes read from a packet's bytes at pos.
Result<int> readVarInt(std::string_view buf, size_t& pos) {
  uint32_t v = 0;
  // Running out of bytes fails the same way as a fifth byte that still has its high bit set. On
  // success pos stands just past the number.
  for (int i = 0; i < 5 && pos < buf.size(); ++i) {
    auto b = static_cast<uint8_t>(buf[pos++]);
    v |= static_cast<uint32_t>(b & 0x7f) << (7 * i);
    if (!(b & 0x80)) return static_cast<int>(v);
  }
  return Error(kGarbled);
}

// One whole packet: its length checked against the cap before anything of
// it is read.
Result<std::string> readPacket(int fd, Clock::time_point until) {
  auto len = readVarIntFrom(fd, until);
  if (!len) return len.error();
  // Must come before the cast below, which would turn a negative length into a huge one. Zero is
  // refused too, as a packet holds at least its id.
  if (*len <= 0) return Error(kGarbled);
  if (static_cast<size_t>(*len) > kMaxPingPacket) return Error("服务器的状态数据太大了");
  std::string buf(static_cast<size_t>(*len), '\0');
  if (auto st = recvExact(fd, buf.data(), buf.size(), until); !st.ok()) return st.error();
  return buf;
}

// Checks only the length and the characters, IPv4 addresses included; whether the name exists is
// left to resolve.
bool validHostName(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  return std::all_of(h.begin(), h.end(), [](unsigned char c) {
    return std::isalnum(c) || c == '.' || c == '-' || c == '_';
  });
}

bool isIPv6(const std::string& h) {
  in6_addr a{};
  return ::inet_pton(AF_INET6, h.c_str(), &a) == 1;
}

// The legacy code of a chat colour name; 0 for none.
char colourCode(std::string_view name) {
  static constexpr std::pair<std::string_view, char> names[] = {
      {"black", '0'}, {"dark_blue", '1'}, {"dark_green", '2'}, {"dark_aqua", '3'},    {"dark_red", '4'},
      {"dark_purple", '5'}, {"gold", '6'}, {"gray", '7'},       {"dark_gray", '8'},    {"blue", '9'},
      {"green", 'a'},     {"aqua", 'b'},   {"red", 'c'},        {"light_purple", 'd'}, {"yellow", 'e'},
      {"white", 'f'}};
  for (auto& [n, c] : names)
    if (n == name) return c;
  return 0;
}

struct Style {
  char colour = 0;
  bool bold = false, italic = false, underlined = false, strike = false, obfuscated = false;
  bool operator==(const Style&) const = default;
  bool plain() const { return *this == Style{}; }
  // The colour goes first because a legacy colour code also ends the styles before it: red and
  // bold gives the sign with c, then the sign with l.
  std::string codes() const {
    std::string s;
    auto code = [&](char c) { s += "\xC2\xA7", s += c; };
    if (colour) code(colour);
    if (obfuscated) code('k');
    if (bold) code('l');
    if (strike) code('m');
    if (underlined) code('n');
    if (italic) code('o');
    return s;
  }
};

// Turns a chat component tree into one line of legacy-coded text. last is the style in force at
// the end of out, so codes are written only where the style changes.
struct Flattener {
  std::string out;
  Style last;
  static constexpr int kMaxDepth = 32;

  // Legacy codes cannot switch off a single style, so leaving a styled run writes a reset and then
  // the whole new set. Bold "A" followed by plain "B" becomes §lA§rB. Empty text returns first and
  // leaves no stray codes.
  void text(std::string_view t, const Style& st) {
    if (t.empty()) return;
    if (!(st == last)) {
      if (!last.plain()) out += "\xC2\xA7r";
      out += st.codes();
      last = st;
    }
    out.append(t);
  }

  // st is passed by value: children inherit the style, while their changes do not reach their
  // siblings. An object's own text comes before its extra list, and a node that is neither string,
  // array nor object adds nothing.
  void walk(const util::json& c, Style st, int depth) {
    // Bounds the recursion on input from the server; the root is depth 0, and anything below depth
    // 32 is dropped without an error.
    if (depth > kMaxDepth) return;
    if (c.is_string()) {
      text(c.get_ref<const std::string&>(), st);
    } else if (c.is_array()) {
      for (const auto& e : c) walk(e, st, depth + 1);
    } else if (c.is_object()) {
      // A name outside the table, such as "#ff0000", gives 0 and so drops the inherited colour as
      // well.
      if (const auto* col = util::Find(c, "color"); col && col->is_string())
        st.colour = colourCode(util::ToLower(col->get_ref<const std::string&>()));
      auto flag = [&](const char* key, bool& f) {
        // An explicit false switches off an inherited style; a missing or non-boolean value leaves
        // it as it was.
        if (const auto* v = util::Find(c, key); v && v->is_boolean()) f = v->get<bool>();
      };
      flag("bold", st.bold);
      flag("italic", st.italic);
      flag("underlined", st.underlined);
      flag("strikethrough", st.strike);
      flag("obfuscated", st.obfuscated);
      if (const auto* t = util::Find(c, "text"); t && t->is_string()) text(t->get_ref<const std::string&>(), st);
      if (const auto* extra = util::Find(c, "extra"); extra && extra->is_array())
        for (const auto& e : *extra) walk(e, st, depth + 1);
    }
  }
};

std::string flatten(const util::json& c) {
  Flattener f;
  f.walk(c, Style{}, 0);
  return f.out;
}

}  // namespace

// Text that is not valid JSON gives an empty result.
std::string chatToLegacy(std::string_view componentJSON) {
  auto j = util::ParseJSON(componentJSON);
  return j ? flatten(*j) : std::string();
}

std::string stripLegacyCodes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.substr(i, 2) == "\xC2\xA7") {
      // Two here and one from the loop's own step skip three bytes: two for the sign, one for the
      // code.
      i += 2;  // the sign and the code character after it
      continue;
    }
    out += s[i];
  }
  return out;
}

// Takes "[::1]:25565", a bare IPv6 address, or a name or IPv4 address with an optional port.
// Without port digits, as in "host" or "host:", the port stays as mcHostPort sets it.
Result<mcHostPort> splitPingAddr(std::string_view addr) {
  const Error badAddr("服务器地址不合法");
  std::string s(addr);
  mcHostPort hp;
  std::string portText;
  if (!s.empty() && s.front() == '[') {
    auto close = s.find(']');
    if (close == std::string::npos) return badAddr;
    hp.host = s.substr(1, close - 1);
    std::string rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return badAddr;
      portText = rest.substr(1);
    }
    if (!isIPv6(hp.host)) return badAddr;
  } else if (std::count(s.begin(), s.end(), ':') >= 2) {
    // With two or more colons and no brackets, a port could not be told from the last group, so
    // the whole text is the address.
    hp.host = s;
    if (!isIPv6(hp.host)) return badAddr;
  } else {
    auto c = s.find(':');
    // Without a colon c is npos, and substr then takes the whole text.
    hp.host = s.substr(0, c);
    if (c != std::string::npos) portText = s.substr(c + 1);
    if (!validHostName(hp.host)) return badAddr;
  }
  if (!portText.empty()) {
    // At most five digits keeps stoi from overflowing and throwing; the range check below then
    // refuses 0 and 65536 to 99999.
    if (portText.size() > 5 ||
        !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Error("端口不合法");
    hp.port = std::stoi(portText);
    if (hp.port < 1 || hp.port > 65535) return Error("端口不合法");
  }
  return hp;
}

// On an error out may already be partly filled, as the fields are written one after another.
Status parsePingStatus(std::string_view text, mcStatusResp& out) {
  const Error unreadable("服务器的状态数据看不懂");
  auto j = util::ParseJSON(text);
  if (!j || !j->is_object()) return unreadable;
  try {
    if (const auto* v = util::Find(*j, "version"); v && v->is_object()) {
      util::Get(*v, "name", out.version);
      util::Get(*v, "protocol", out.protocol);
    }
    if (const auto* p = util::Find(*j, "players"); p && p->is_object()) {
      util::Get(*p, "online", out.players);
      util::Get(*p, "max", out.maxPlayers);
    }
    util::Get(*j, "favicon", out.favicon);
  } catch (const util::JsonTypeError&) {
    return unreadable;
  }
  if (const auto* d = util::Find(*j, "description")) {
    // Holds text with legacy codes, not HTML; motdClean is the same text with the codes and outer
    // spaces removed.
    out.motdHtml = flatten(*d);
    out.motdClean = util::Trim(stripLegacyCodes(out.motdHtml));
  }
  return {};
}

// An ok result does not mean the server is up: a failed lookup or connection also returns ok, and
// online is set only once a status has been parsed. Errors stand for a bad address or an exchange
// that broke off after connecting.
Status pingJavaServer(const std::string& addr, mcStatusResp& out) {
  auto hp = splitPingAddr(addr);
  if (!hp) return hp.error();
  out = mcStatusResp{};
  out.port = hp->port;
  // Fixed before the lookup, so every later step shares what is left of the same time.
  const auto until = Clock::now() + currentDeadline();

  // Unknown names and closed ports are the ordinary offline answer.
  auto list = resolve(hp->host, hp->port, until);
  if (!list) return {};
  std::string ip;
  int raw = connectAny(list->list, until, ip);
  if (raw < 0) return {};
  Fd fd(raw);
  out.ip = ip;

  std::string hs;
  putVarInt(hs, 0x00);
  putVarInt(hs, kAnyProtocol);
  putString(hs, hp->host);
  // The port goes out high byte first: 25565 is 63 DD.
  hs.push_back(static_cast<char>((hp->port >> 8) & 0xff));
  hs.push_back(static_cast<char>(hp->port & 0xff));
  putVarInt(hs, 1);  // next state: status
  // The status request is a packet of nothing but its id 0, framed as 01 00. It goes out together
  // with the handshake, without waiting for a reply in between.
  std::string request = framed(hs) + framed(std::string(1, '\0'));
  const auto sentAt = Clock::now();
  if (auto st = sendAll(fd.fd, request, until); !st.ok()) return st;

  auto pkt = readPacket(fd.fd, until);
  if (!pkt) return pkt.error();
  const auto statusAt = Clock::now();
  size_t pos = 0;
  auto id = readVarInt(*pkt, pos);
  if (!id) return id.error();
  if (*id != 0x00) return Error(kGarbled);
  auto len = readVarInt(*pkt, pos);
  if (!len) return len.error();
  // pos never exceeds the packet's size, so the subtraction cannot wrap; a text said to be longer
  // than its packet is refused.
  if (*len < 0 || static_cast<size_t>(*len) > pkt->size() - pos) return Error(kGarbled);
  std::string_view body(pkt->data() + pos, static_cast<size_t>(*len));
  if (auto st = parsePingStatus(body, out); !st.ok()) return st;
  out.online = true;
  out.latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(statusAt - sentAt).count();

  // The round trip of a ping is the better latency; a server that does not
  // answer it keeps the status round trip.
  const auto pongUntil = std::min(until, Clock::now() + kPongWait);
  // The server sends these eight bytes back, which ties the pong to this ping.
  const auto token = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
  std::string ping;
  putVarInt(ping, 0x01);
  for (int i = 7; i >= 0; --i) ping.push_back(static_cast<char>((token >> (8 * i)) & 0xff));
  const auto pingAt = Clock::now();
  if (sendAll(fd.fd, framed(ping), pongUntil).ok()) {
    auto pong = readPacket(fd.fd, pongUntil);
    // A pong repeats the ping whole, id included, so one comparison checks both. Failures from
    // here on are ignored, since the status is already complete.
    if (pong && *pong == ping)
      out.latencyMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - pingAt).count();
  }
  return {};
}

void setMCPingDeadlineForTests(std::chrono::milliseconds d) {
  std::lock_guard l(deadlineMu);
  pingDeadline = d;
}

}  // namespace api
