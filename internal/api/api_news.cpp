// The home page's news card: the newest article of the official site's
// Chinese news list (scraped, dated from each article's own page, cached for
// 30 minutes) and its picture fetched on the page's behalf with a disk cache.
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "api/api.h"
#include "api/http.h"
#include "api/news.h"
#include "netx/endpoints.h"
#include "netx/netx.h"
#include "util/calendar.h"
#include "util/fs.h"
#include "util/regex.h"
#include "util/strings.h"
#include "util/sys.h"

namespace api {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Serves one news card, from memory while it is under half an hour old and otherwise from
// fetchNews, which splits the list page into pieces, keeps at most six articles, dates them from
// their own pages and returns the newest. Titles and summaries pass through stripTags, picture
// addresses through htmlUnescape. newsMu guards newsCard and newsAt but is not held during the
// network reads, so requests arriving together may each fetch. newsCover shares none of that state
// and keeps its pictures on disk.
const std::string& siteBase() {
  static const std::string base(netx::ep::MinecraftNet);
  return base;
}
std::string articleList() { return siteBase() + "/zh-hans/article"; }

// Compiled once; the site's markup is read through these.
struct NewsPatterns {
  util::Regex card{"MC_tiledHeroA_card"};
  util::Regex link{R"re(href="(/zh-hans/article/[a-z0-9\-_]+)")re"};
  util::Regex title{R"re((?is)<h[23][^>]*>(.*?)</h[23]>)re"};
  util::Regex picture{R"re(<img[^>]+src="([^"]+)")re"};
  util::Regex blurb{R"re((?is)MC_tiledHeroA_blurb[^>]*>(.*?)</div>)re"};
  // The optional group demands a blank or '>' right after the p, so <p class="x"> matches while
  // <pre> and <picture> do not.
  util::Regex paragraph{R"re((?is)<p(?:\s[^>]*)?>(.*?)</p>)re"};
  util::Regex tag{R"re((?s)<[^>]+>)re"};
  util::Regex published{R"re((?s)article:published_time"\s+content="([^"]+)")re"};
  util::Regex blanks{R"re(\s+)re"};
};
// A local static is initialised once even when several threads arrive together, which matters
// because the date workers use it too.
const NewsPatterns& pat() {
  static const NewsPatterns p;
  return p;
}

// The last card answered and when it was fetched.
std::mutex newsMu;
// Empty until a fetch succeeds; a failed fetch leaves it untouched.
std::optional<newsItem> newsCard;
// Means something only while newsCard is set. The steady clock keeps the age right when the system
// time is changed.
std::chrono::steady_clock::time_point newsAt;

json toJSON(const newsItem& n) {
  return json{{"title", n.title}, {"summary", n.summary}, {"url", n.url}, {"image", n.image}, {"date", n.date}};
}

}  // namespace

// A tag becomes a space, so <b>a</b><i>b</i> gives "a b" and not "ab". Tags go before entities are
// decoded, or a decoded &lt; could be taken for the start of a tag.
std::string stripTags(std::string_view s) {
  std::string t = pat().tag.ReplaceAll(s, " ");
  for (auto [from, to] : {std::pair<const char*, const char*>{"&nbsp;", " "}, {"&#39;", "'"}, {"&amp;", "&"},
                          {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}})
    t = util::ReplaceAll(std::move(t), from, to);
  return util::Trim(pat().blanks.ReplaceAll(t, " "));
}

// Works in a single pass, so decoded text is not read again: &amp;lt; gives &lt;. An unknown
// entity is copied as it stands.
std::string htmlUnescape(std::string_view s) {
  static const std::pair<std::string_view, char> ents[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&#39;", '\''},
                                                           {"&lt;", '<'},  {"&gt;", '>'},  {"&nbsp;", ' '}};
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    bool hit = false;
    if (s[i] == '&') {
      for (auto& [e, c] : ents) {
        if (s.substr(i, e.size()) == e) {
          out += c;
          i += e.size();
          hit = true;
          break;
        }
      }
    }
    if (!hit) out += s[i++];
  }
  return out;
}

// A relative address is taken from the site's root: img/a.png and /img/a.png give the same result.
std::string absURL(std::string_view u) {
  if (util::StartsWith(u, "http://") || util::StartsWith(u, "https://")) return std::string(u);
  std::string path(u);
  if (!util::StartsWith(path, "/")) path = "/" + path;
  return siteBase() + path;
}

// Turns 2024-05-07 into 20240507, so later days compare greater. Text after the tenth character is
// ignored, and anything not shaped like a date gives -1, below every real one.
std::int64_t dateKey(std::string_view d) {
  std::string t = util::Trim(d);
  if (t.size() < 10 || t[4] != '-' || t[7] != '-') return -1;
  std::int64_t key = 0;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (t[i] < '0' || t[i] > '9') return -1;
    key = key * 10 + (t[i] - '0');
  }
  return key;
}

// Prefers the card's blurb and falls back to the whole piece. Paragraphs with no text left after
// stripping are passed over.
std::string pickSummary(std::string_view piece) {
  auto firstParagraph = [](std::string_view text) -> std::string {
    for (auto& p : pat().paragraph.FindAll(text, 1)) {
      std::string plain = stripTags(p);
      if (!plain.empty()) return plain;
    }
    return {};
  };
  if (auto b = pat().blurb.Find(piece)) {
    if (auto s = firstParagraph((*b)[1]); !s.empty()) return s;
  }
  return firstParagraph(piece);
}

Result<std::string> fetchDate(const std::string& url) {
  auto page = netx::Get(url, 8s);
  if (!page) return page.error();
  auto m = pat().published.Find(*page);
  if (!m) return Error("没找到内容");
  const std::string& stamp = (*m)[1];
  // The day is taken in local time: 2024-05-07T17:00:00Z is 2024-05-08 at UTC+8.
  if (auto t = cfg::Time::ParseRFC3339(stamp)) {
    std::time_t secs = static_cast<std::time_t>(t->unixSec);
    std::tm local{};
    util::LocalTime(secs, &local);
    return fmt::format("{:04d}-{:02d}-{:02d}", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  }
  // For a stamp that does not parse, the part before the T is used, or the whole text if there is
  // none.
  return stamp.substr(0, stamp.find('T'));
}

Result<newsItem> fetchNews() {
  auto page = netx::Get(articleList(), 20s);
  if (!page) return page.error();
  auto pieces = pat().card.Split(*page);
  if (pieces.size() < 2) return Error("没找到内容");
  std::vector<newsItem> cards;
  // Piece 0 is the page before the first card marker. The limit of six counts accepted cards, so
  // skipped pieces do not use it up.
  for (size_t i = 1; i < pieces.size() && cards.size() < 6; ++i) {
    const std::string& piece = pieces[i];
    auto link = pat().link.Find(piece);
    if (!link) continue;
    std::string url = absURL((*link)[1]);
    bool taken = false;
    for (auto& c : cards) taken = taken || c.url == url;
    if (taken) continue;
    auto title = pat().title.Find(piece);
    if (!title) continue;
    std::string plainTitle = stripTags((*title)[1]);
    if (plainTitle.empty()) continue;
    newsItem card;
    card.title = plainTitle;
    card.url = url;
    if (auto img = pat().picture.Find(piece)) card.image = absURL(htmlUnescape((*img)[1]));
    card.summary = pickSummary(piece);
    cards.push_back(std::move(card));
  }
  if (cards.empty()) return Error("没找到内容");

  // The dates, four article pages at a time; each worker writes its own card.
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  std::vector<std::thread> threads;
  // cards must not grow from here on, because the threads hold references to its elements.
  for (auto& card : cards) {
    {
      std::unique_lock lk(mu);
      cv.wait(lk, [&] { return running < 4; });
      ++running;
    }
    threads.emplace_back([&mu, &cv, &running, &card] {
      auto d = fetchDate(card.url);
      std::lock_guard lk(mu);
      // Without a date the card keeps an empty one, whose key of -1 loses to any dated card.
      if (d) card.date = *d;
      --running;
      cv.notify_all();
    });
  }
  // The threads use this function's locals, so all of them must end before it returns.
  for (auto& t : threads) t.join();

  size_t best = 0;
  std::int64_t bestKey = dateKey(cards[0].date);
  for (size_t i = 1; i < cards.size(); ++i) {
    std::int64_t k = dateKey(cards[i].date);
    // Strictly greater, so a tie goes to the card listed first, as it does when no card has a
    // date.
    if (k > bestKey) {
      best = i;
      bestKey = k;
    }
  }
  return cards[best];
}

void resetNewsCacheForTests() {
  std::lock_guard lk(newsMu);
  newsCard.reset();
}

Status Server::news(const httplib::Request&, httplib::Response& res) {
  {
    std::lock_guard lk(newsMu);
    if (newsCard && std::chrono::steady_clock::now() - newsAt < 1800s) {
      writeJSON(res, 200, json{{"ok", true}, {"news", toJSON(*newsCard)}});
      return {};
    }
  }
  auto card = fetchNews();
  if (!card) {
    // The fallback is not cached, so the next request tries the site again; the stale flag tells
    // the page about it.
    newsItem fallback;
    fallback.title = "Minecraft 官方资讯";
    fallback.url = articleList();
    writeJSON(res, 200, json{{"ok", true}, {"news", toJSON(fallback)}, {"stale", true}});
    return {};
  }
  {
    std::lock_guard lk(newsMu);
    newsCard = *card;
    newsAt = std::chrono::steady_clock::now();
  }
  writeJSON(res, 200, json{{"ok", true}, {"news", toJSON(*card)}});
  return {};
}

Status Server::newsCover(const httplib::Request& req, httplib::Response& res) {
  std::string u = util::Trim(queryValue(req, "u"));
  // Both prefixes end with a slash after the host name, so a longer host name that merely begins
  // the same way does not match.
  if (!util::StartsWith(u, "https://" + netx::HostOf(netx::ep::MinecraftNet) + "/content/") &&
      !util::StartsWith(u, "https://" + netx::HostOf(netx::ep::LauncherContent) + "/"))
    return Error("不支持的图片地址");
  fs::path dir = util::U8Path(cfg::P().Data) / "cache" / "news";
  std::error_code ec;
  fs::create_directories(dir, ec);
  fs::path file = dir / util::U8Path(hashKey(u) + ".img");
  res.set_header("Cache-Control", "public, max-age=86400");
  // An empty file is not a hit, so the picture is fetched again.
  if (fs::is_regular_file(file, ec) && fs::file_size(file, ec) > 0) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.good() || in.eof()) {
      // The cache holds only bytes, so the type is worked out from them on each reply.
      res.set_content(bytes, MediaTypeOf(bytes, "application/octet-stream"));
      return {};
    }
  }
  auto bytes = netx::Get(u, 20s);
  if (!bytes) return util::Wrap("封面下载失败: ", bytes.error());
  if (bytes->size() > 4u * 1024 * 1024) {
    // Keeps the error reply from carrying the one-day cache header set above.
    res.headers.erase("Cache-Control");
    return Error("封面图太大了");
  }
  (void)util::WriteFileAtomic(util::U8String(file), *bytes, 0644);
  res.set_content(*bytes, MediaTypeOf(*bytes, "application/octet-stream"));
  return {};
}

}  // namespace api
