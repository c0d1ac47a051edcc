// Stalled-mirror benchmark: the first mirror takes the connection and never
// answers, the second works. Measured with the launcher's default settings:
// from the first request to the first body byte the second mirror sends.
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/core.h>

#include "netx/netx.h"
#include "netx/upstream.h"
#include "util/proc.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// The working mirror: notes when it sends the first byte of a body.
class Good {
 public:
  // Returns only once the server is running, so url() has its port and a request can follow at
  // once. The body is 1 MiB of the letter x.
  Good() : body_(1 << 20, 'x') {
    auto serve = [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(body_.size(), "application/octet-stream",
                               [this](size_t off, size_t len, httplib::DataSink& sink) {
                                 // The server calls this again until the body is out, at most 64
                                 // KiB a time, so a whole body takes 16 calls. The time is noted
                                 // just before the write.
                                 note();
                                 sink.write(body_.data() + off, std::min<size_t>(len, 64 * 1024));
                                 return true;
                               });
    };
    srv_.Get("/f", serve);
    srv_.Get("/meta", serve);
    // One request per connection: no round can gain by reusing a connection from an earlier one.
    srv_.set_keep_alive_max_count(1);
    // The port is bound before the thread starts, since listen_after_bind() needs a bound socket
    // and url() needs the number.
    port_ = srv_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { srv_.listen_after_bind(); });
    while (!srv_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() makes listen_after_bind() return; without it join() would wait forever. The join comes
  // before the members go, as the thread uses srv_.
  ~Good() {
    srv_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }
  // Must come before each measured run: note() keeps an existing time, so a leftover one would lie
  // before the new start.
  void reset() {
    std::lock_guard lk(mu_);
    first_.reset();
  }
  std::optional<Clock::time_point> first() {
    std::lock_guard lk(mu_);
    return first_;
  }

 private:
  void note() {
    std::lock_guard lk(mu_);
    if (!first_) first_ = Clock::now();
  }
  std::string body_;
  httplib::Server srv_;
  int port_ = 0;
  std::thread thread_;
  // Guards first_, which the server's threads write and the main thread reads.
  std::mutex mu_;
  std::optional<Clock::time_point> first_;
};

// How long the peer is given before it is cut off.
constexpr std::chrono::duration<double> kPeerCap{30};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

struct Figures {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  // Sorts a copy, so v stays in round order. With an even count it takes the upper middle value:
  // 1, 2, 3, 4 gives 3. Empty gives -1.
  double median() const {
    auto s = v;
    std::sort(s.begin(), s.end());
    return s.empty() ? -1 : s[s.size() / 2];
  }
  double worst() const { return v.empty() ? -1 : *std::max_element(v.begin(), v.end()); }
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = 5;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    if (a == "--rounds" && i + 1 < argc) {
      // atoi turns text that is no number into 0, which max raises to one round.
      rounds = std::max(1, std::atoi(argv[++i]));
    } else {
      fmt::print(stderr, "usage: bench_stall [--rounds N]\n");
      return 2;
    }
  }
  char tmpl[] = "/tmp/velmora-stall-XXXXXX";
  fs::path base = ::mkdtemp(tmpl);
  nettest::Silent dead;  // takes the connection and never answers
  Good good;
  netx::SetTuning(netx::Tuning{});  // the launcher's defaults
  // The run goes on to the end of the transfer, but the figure stops at the noted first byte, so
  // body time doesn't count. A failed run, or one that never reached the second mirror, gives -1.
  auto measure = [&](auto&& run) -> double {
    good.reset();
    auto t0 = Clock::now();
    bool ok = run();
    auto first = good.first();
    if (!ok || !first) return -1;
    return seconds(*first - t0);
  };

  Figures download, get, aria;
  bool haveAria = util::LookPath("aria2c").has_value();
  for (int r = 0; r < rounds; r++) {
    std::string target = (base / fmt::format("f{}", r)).string();
    double d = measure([&] { return netx::DownloadAny({dead.url("/f"), good.url("/f")}, target).ok(); });
    double g = measure([&] { return netx::GetAny({dead.url("/meta"), good.url("/meta")}, std::chrono::seconds(20)).ok(); });
    double a = -1;
    if (haveAria) {
      // aria2c's own defaults wait a minute per try, several tries: it is cut
      // off at kPeerCap and counted as at least that.
      good.reset();
      auto t0 = Clock::now();
      (void)util::Run({{"aria2c", "-d", base.string(), "-o", fmt::format("a{}", r), "--allow-overwrite=true",
                        "--console-log-level=warn", "--summary-interval=0", "--download-result=hide", "-q",
                        dead.url("/f"), good.url("/f")},
                       {}, {}, base.string(), false, false, true},
                      static_cast<int>(kPeerCap.count() * 1000));
      // The mark alone decides, not how aria2c ended: a first byte 12.4 s after t0 gives 12.4, no
      // mark gives 30, printed as cut off.
      auto first = good.first();
      a = first ? seconds(*first - t0) : kPeerCap.count();
    }
    fmt::print("round {}: DownloadAny {:.2f} s  GetAny {:.2f} s  aria2c {}\n", r + 1, d, g,
               a < 0 ? std::string("not run") : a >= kPeerCap.count() ? fmt::format("> {:.0f} s (cut off)", a) : fmt::format("{:.2f} s", a));
    std::fflush(stdout);
    // Rounds at -1 are left out, so median and worst cover only measured ones.
    if (d >= 0) download.add(d);
    if (g >= 0) get.add(g);
    if (a >= 0) aria.add(a);
  }
  fs::remove_all(base);

  auto line = [](const char* name, const Figures& f) {
    if (f.v.empty())
      fmt::print("{:<40} failed or not run\n", name);
    else
      fmt::print("{:<40} median {:5.2f} s  worst {:5.2f} s\n", name, f.median(), f.worst());
  };
  fmt::print("\nfirst request to the first byte from the next mirror (stall limit {} ms), {} rounds\n",
             netx::Tuning{}.stall.count(), rounds);
  line("engine, file download (DownloadAny)", download);
  line("engine, in-memory request (GetAny)", get);
  line("aria2c, its defaults (cut off at 30 s)", aria);
  // The empty checks matter: worst() of no values is -1, which would pass the limit. One slow
  // round is enough to miss it: 0.5, 0.6 and 3.2 s fail, though the median is 0.6. aria2c has no
  // say.
  bool met = !download.v.empty() && !get.v.empty() && download.worst() <= 3.0 && get.worst() <= 3.0;
  fmt::print("goal: at most 3 s for the engine: {}\n", met ? "met" : "NOT met");
  return met ? 0 : 1;
}
