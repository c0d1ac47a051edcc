// Fonts, credits and outside links.
#include <fmt/format.h>

#include "api/api.h"
#include "api/folder.h"
#include "api/http.h"
#include "credits/credits.h"
#include "fonts/fonts.h"
#include "util/proc.h"
#include "util/strings.h"

namespace api {

Status Server::fontList(const httplib::Request&, httplib::Response& res) {
  auto list = fonts::List();
  if (list.empty()) list = fonts::Fallback();
  writeJSON(res, 200, json{{"ok", true}, {"fonts", list}});
  return {};
}

Status Server::creditsList(const httplib::Request&, httplib::Response& res) {
  ojson comps = ojson::array();
  for (auto& c : credits::List()) {
    comps.push_back(ojson{{"name", c.name},
                          {"version", c.version},
                          {"author", c.author},
                          {"license", c.license},
                          {"url", c.url},
                          {"usage", c.usage},
                          {"embeds", c.embeds},
                          {"key", c.key}});
  }
  ojson reply;
  reply["components"] = std::move(comps);
  reply["ok"] = true;
  writeJSON(res, 200, reply);
  return {};
}

Status Server::creditsLicense(const httplib::Request& req, httplib::Response& res) {
  auto text = credits::License(queryValue(req, "key"));
  if (!text) return errText("没有这个组件的许可");
  res.status = 200;
  res.set_content(text->data(), text->size(), "text/plain; charset=utf-8");
  return {};
}

Status Server::openURL(const httplib::Request& req, httplib::Response& res) {
  std::string url = util::Trim(queryValue(req, "url"));
  if (!util::StartsWith(url, "https://") && !util::StartsWith(url, "http://")) {
    return errText("只允许打开 http/https 链接");
  }
  if (auto st = openInShell(url); !st.ok()) return Error("打开链接失败：" + st.error().text());
  writeJSON(res, 200, json{{"ok", true}});
  return {};
}

}  // namespace api
