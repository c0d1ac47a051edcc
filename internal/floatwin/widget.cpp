// The widget's threads and its requests to the main process: polling
// /api/float, the face, the animation clock with the parent watch, the quick
// launch and the permanent switch-off.
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

#include "floatwin/floatwin.h"
#include "floatwin/widget.h"
#include "netx/netx.h"
#include "util/strings.h"

namespace floatwin {

void startThreads(const std::shared_ptr<gdiWidget>& w, int parent, std::function<void()> close) {
  std::thread([w] { w->poll(); }).detach();
  std::thread([w, parent, close = std::move(close)] {
    try {
      w->clock(parent, close);
    } catch (...) {
      close();
    }
  }).detach();
}

int barFill(const fData& d, int width) {
  if (d.downloads.empty() || d.downloads.front().total <= 0) return width;
  double v = static_cast<double>(d.downloads.front().done) * width / static_cast<double>(d.downloads.front().total);
  // Compared as a double first: a huge quotient must not overflow an int.
  return v >= width ? width : v < 2 ? 2 : static_cast<int>(v);
}

namespace {

using namespace std::chrono_literals;

constexpr auto kPollLimit = 10s;
constexpr auto kSkinLimit = 10s;
constexpr auto kLaunchLimit = 8s;
constexpr auto kSettingsLimit = 5s;
constexpr auto kPageTurn = 4s;
constexpr auto kTick = 220ms;
constexpr auto kParentCheck = 2s;

// The main process is on the loopback address: never through a proxy.
util::Result<netx::Response> request(const char* method, const std::string& url, std::chrono::milliseconds limit,
                                     std::optional<std::string> body = std::nullopt, size_t cap = 0) {
  netx::Request r;
  r.method = method;
  r.url = url;
  r.timeout = limit;
  r.direct = true;
  if (cap) r.bodyCap = cap;
  if (body) {
    r.body = std::move(body);
    r.headers.push_back({"Content-Type", "application/json"});
  }
  return netx::Do(r);
}

}  // namespace

std::string gdiWidget::address(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

void gdiWidget::repaint() const {
  if (refresh) refresh();
}

View gdiWidget::view() const {
  std::lock_guard lk(mu);
  return View{data, page, phase, avatar};
}

bool gdiWidget::pollOnce() {
  auto reply = request("GET", address("/api/float"), kPollLimit);
  if (!reply) return false;
  auto decoded = decodeData(reply->body);
  if (!decoded) return false;
  std::string key;
  {
    std::lock_guard lk(mu);
    data = std::move(decoded).value();
    key = data.account ? data.account->skinURL : std::string();
  }
  if (key != skinKey) {
    skinKey = key;
    loadAvatar(key);
  }
  repaint();
  return true;
}

void gdiWidget::poll() {
  auto lastTurn = std::chrono::steady_clock::now();
  for (;;) {
    try {
      pollOnce();
    } catch (const std::exception&) {
      // A pass that throws is a pass without news; the next one tries again.
    }
    auto now = std::chrono::steady_clock::now();
    if (now - lastTurn >= kPageTurn) {
      turnPage();
      lastTurn = now;
    }
    std::this_thread::sleep_for(1s);
  }
}

void gdiWidget::turnPage() {
  {
    std::lock_guard lk(mu);
    page = (page + 1) % 3;
  }
  repaint();
}

void gdiWidget::tick() {
  {
    std::lock_guard lk(mu);
    phase = (phase + 1) % 64;
  }
  repaint();
}

void gdiWidget::clock(int parent, const std::function<void()>& close) {
  using std::chrono::steady_clock;
  auto nextTick = steady_clock::now() + kTick;
  auto nextCheck = steady_clock::now() + kParentCheck;
  for (;;) {
    std::this_thread::sleep_until(std::min(nextTick, nextCheck));
    auto now = steady_clock::now();
    if (now >= nextTick) {
      tick();
      // A late tick is not made up for: the next one comes a period later.
      nextTick += kTick;
      if (nextTick <= now) nextTick = now + kTick;
    }
    if (now >= nextCheck) {
      nextCheck += kParentCheck;
      if (nextCheck <= now) nextCheck = now + kParentCheck;
      if (parent > 0 && !Alive(parent)) break;
    }
  }
  if (close) close();
}

bool gdiWidget::loadAvatar(const std::string& skinURL) {
  std::string url = skinURL.empty() ? address("/assets/skins/official/steve-classic.png")
                                    : address("/api/skin/remote?u=" + util::QueryEscape(skinURL));
  // One byte beyond the decoder's limit is enough to be refused by it.
  auto reply = request("GET", url, kSkinLimit, std::nullopt, skin::kMaxBytes + 1);
  if (!reply) return false;
  auto img = skin::decode(reply->body);
  if (!img) return false;
  auto face = std::make_shared<const Face>(makeFace(*img));
  std::lock_guard lk(mu);
  avatar = std::move(face);
  return true;
}

void gdiWidget::quickLaunch(const std::string& id) {
  if (id.empty()) return;
  (void)request("POST", address("/api/instances/" + util::PathEscape(id) + "/launch"), kLaunchLimit,
                std::string("{}"));
}

void gdiWidget::permOff() {
  (void)request("POST", address("/api/settings"), kSettingsLimit, std::string(R"({"floatWindow":false})"));
}

void gdiWidget::choose(int id, const std::string& pinnedID, const std::function<void()>& close) {
  switch (id) {
    case kMenuClose:
      if (close) close();
      break;
    case kMenuPermanent:
      // The window keeps painting while the request waits; it closes after
      // the answer or the time limit, unless the main process ended it first.
      std::thread([this, close] {
        try {
          permOff();
        } catch (const std::exception&) {
        }
        if (close) close();
      }).detach();
      break;
    case kMenuQuickLaunch:
      quickLaunch(pinnedID);
      break;
    default:
      break;
  }
}

}  // namespace floatwin
