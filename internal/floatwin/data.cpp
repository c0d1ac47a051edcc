// The widget's reading of /api/float, the byte texts, the face and what each
// page and the menu show.
#include <cmath>
#include <cstdint>
#include <limits>

#include <fmt/format.h>

#include "floatwin/widget.h"
#include "util/json.h"

namespace floatwin {

namespace {

using util::json;

void readAccount(const json& v, fAccount& a) {
  if (!v.is_object()) util::detail::TypeMismatch(v, "account", "object");
  util::Get(v, "name", a.name);
  util::Get(v, "kind", a.kind);
  util::Get(v, "skinURL", a.skinURL);
}

void readDownload(const json& v, fDownload& d) {
  if (v.is_null()) return;
  if (!v.is_object()) util::detail::TypeMismatch(v, "downloads", "object");
  util::Get(v, "name", d.name);
  util::Get(v, "note", d.note);
  util::Get(v, "done", d.done);
  util::Get(v, "total", d.total);
  util::Get(v, "speed", d.speed);
}

// Channel c of a straight-alpha pixel with alpha a, premultiplied the way a
// 16-bit colour model rounds it: the 16-bit product, then its high byte.
std::uint32_t premul(std::uint8_t c, std::uint8_t a) {
  return ((std::uint32_t{c} * 0x101u * a / 0xffu) >> 8) & 0xffu;
}

constexpr std::uint32_t kLabel = 0x8D7D86;
constexpr std::uint32_t kAccent = 0xFF4D6D;
constexpr std::uint32_t kMain = 0xF5EEF0;
constexpr std::uint32_t kSecond = 0xA997A0;

}  // namespace

util::Result<fData> decodeData(std::string_view body) {
  auto doc = util::ParseObject(body);
  if (!doc) return doc.error();
  const json& o = *doc;
  fData d;
  try {
    if (const json* a = util::Find(o, "account"); a && !a->is_null()) {
      fAccount acc;
      readAccount(*a, acc);
      d.account = std::move(acc);
    }
    util::Get(o, "running", d.running);
    if (const json* list = util::Find(o, "downloads"); list && !list->is_null()) {
      if (!list->is_array()) util::detail::TypeMismatch(*list, "downloads", "array");
      for (const json& e : *list) {
        fDownload x;
        readDownload(e, x);
        d.downloads.push_back(std::move(x));
      }
    }
    util::Get(o, "pinnedID", d.pinnedID);
    util::Get(o, "pinnedName", d.pinnedName);
  } catch (const util::JsonTypeError& e) {
    return util::Error(e.what());
  }
  return d;
}

std::string human(double v) {
  // Cut to a whole number first; values beyond the 64-bit range stay at its
  // ends instead of wrapping.
  std::int64_t n = 0;
  if (std::isnan(v))
    n = 0;
  else if (v >= 9.2e18)
    n = std::numeric_limits<std::int64_t>::max();
  else if (v <= -9.2e18)
    n = std::numeric_limits<std::int64_t>::min();
  else
    n = static_cast<std::int64_t>(v);
  if (n < 1024) return fmt::format("{} B", n);
  if (n < 1048576) return fmt::format("{:.1f} KB", static_cast<double>(n) / 1024);
  if (n >= 1073741824) return fmt::format("{:.2f} GB", static_cast<double>(n) / 1073741824);
  return fmt::format("{:.1f} MB", static_cast<double>(n) / 1048576);
}

Face makeFace(const skin::Image& img) {
  Face f;
  for (int y = 0; y < kFaceSide; ++y) {
    for (int x = 0; x < kFaceSide; ++x) {
      int sx = 8 + 8 * x / kFaceSide;
      int sy = 8 + 8 * y / kFaceSide;
      std::uint32_t word = 0;
      if (sx < img.width && sy < img.height && !img.px.empty()) {
        const std::uint8_t* p = img.at(sx, sy);
        std::uint8_t a = p[3];
        word = std::uint32_t{a} << 24 | premul(p[0], a) << 16 | premul(p[1], a) << 8 | premul(p[2], a);
      }
      f.px[static_cast<size_t>(y) * kFaceSide + x] = word;
    }
  }
  return f;
}

std::vector<Text> pageTexts(const fData& d, int page, bool hasFace) {
  std::vector<Text> out;
  switch (page) {
    case 0: {
      out.push_back({"label", {12, 6, 80, 14}, 9, kLabel, Align::Left, "账号"});
      if (!hasFace) out.push_back({"mark", {12, 24, 42, 42}, 15, kAccent, Align::Centre, "?"});
      std::string name = "未登录", kind = "还没有账号";
      if (d.account) {
        name = d.account->name;
        if (d.account->kind == "microsoft")
          kind = "正版账号";
        else if (d.account->kind == "thirdparty")
          kind = "第三方账号";
        else
          kind = "离线账号";
      }
      out.push_back({"name", {64, 24, 224, 22}, 15, kAccent, Align::Left, std::move(name)});
      out.push_back({"kind", {64, 47, 224, 15}, 9, kSecond, Align::Left, std::move(kind)});
      break;
    }
    case 1: {
      out.push_back({"label", {12, 6, 100, 14}, 9, kLabel, Align::Left, "下载进度"});
      std::string name = "暂无下载任务进行", percent = "—", note = "下载文件进度会在这里循环显示";
      if (!d.downloads.empty()) {
        const fDownload& x = d.downloads.front();
        name = x.name;
        percent = x.total > 0
                      ? fmt::format("{:.1f}%", static_cast<double>(x.done) * 100 / static_cast<double>(x.total))
                      : std::string("下载中");
        note = x.speed > 0 ? fmt::format("{} · {}/s", x.note, human(x.speed)) : x.note;
      }
      out.push_back({"name", {12, 22, 240, 22}, 12, kMain, Align::Left, std::move(name)});
      out.push_back({"percent", {250, 22, 38, 22}, 12, kAccent, Align::Right, std::move(percent)});
      out.push_back({"note", {12, 44, 276, 15}, 9, kSecond, Align::Left, std::move(note)});
      break;
    }
    case 2: {
      out.push_back({"label", {12, 6, 100, 14}, 9, kLabel, Align::Left, "正在运行"});
      std::string main = "暂无启动游戏";
      if (d.running.size() == 1)
        main = d.running.front();
      else if (d.running.size() > 1)
        main = fmt::format("{} 等 {} 个", d.running.front(), d.running.size());
      out.push_back({"main", {12, 22, 276, 22}, 12, kMain, Align::Left, std::move(main)});
      out.push_back({"note", {12, 44, 276, 15}, 9, kSecond, Align::Left,
                     d.running.empty() ? "运行中的实例会在这里循环显示" : "运行中的实例"});
      break;
    }
    default:
      break;
  }
  return out;
}

std::vector<MenuItem> menuItems(const std::string& pinnedID, const std::string& pinnedName) {
  return {
      {kMenuQuickLaunch, pinnedName.empty() ? std::string("快速启动固定实例") : "快速启动：" + pinnedName,
       !pinnedID.empty()},
      {0, "", true},
      {kMenuClose, "本次关闭悬浮窗", true},
      {kMenuPermanent, "永久关闭悬浮窗", true},
      {0, "", true},
      {kMenuCancel, "取消", true},
  };
}

}  // namespace floatwin
