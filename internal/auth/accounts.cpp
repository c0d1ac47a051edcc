// Offline accounts and the rules by which the account list changes.
#include <openssl/evp.h>

#include <algorithm>

#include "auth/auth.h"
#include "util/strings.h"

namespace auth {

std::string OfflineUUID(std::string_view name) {
  std::string text = "OfflinePlayer:";
  text.append(name);
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), d, &n, EVP_md5(), nullptr);
  d[6] = static_cast<unsigned char>((d[6] & 0x0F) | 0x30);
  d[8] = static_cast<unsigned char>((d[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[d[i] >> 4]);
    out.push_back(kHex[d[i] & 15]);
  }
  return out;
}

cfg::Account NewOffline(std::string_view name) {
  cfg::Account a;
  a.name = util::Trim(name);
  a.uuid = OfflineUUID(a.name);
  a.id = "offline-" + a.uuid;
  a.kind = "offline";
  a.accessToken = "0";
  a.skinModel = "classic";
  a.created = cfg::Time::Now();
  return a;
}

void StoreOffline(cfg::Config& c, const cfg::Account& a) {
  auto it = std::find_if(c.accounts.begin(), c.accounts.end(), [&](const cfg::Account& x) { return x.uuid == a.uuid; });
  if (it != c.accounts.end())
    *it = a;
  else
    c.accounts.push_back(a);
  c.currentAccount = a.id;
}

void StoreSignedIn(cfg::Config& c, cfg::Account a) {
  std::string id = a.id;
  auto it = std::find_if(c.accounts.begin(), c.accounts.end(), [&](const cfg::Account& x) { return x.id == id; });
  if (it != c.accounts.end()) {
    if (a.created.IsZero()) a.created = it->created;
    *it = std::move(a);
  } else {
    c.accounts.push_back(std::move(a));
  }
  c.currentAccount = id;
}

bool SwitchTo(cfg::Config& c, std::string_view id) {
  for (const auto& a : c.accounts) {
    if (a.id == id) {
      c.currentAccount = a.id;
      return true;
    }
  }
  return false;
}

void Remove(cfg::Config& c, std::string_view id) {
  std::erase_if(c.accounts, [&](const cfg::Account& a) { return a.id == id; });
  if (c.currentAccount == id) c.currentAccount = c.accounts.empty() ? std::string() : c.accounts.front().id;
}

std::optional<cfg::Account> CurrentAccount(const cfg::Config& c) {
  for (const auto& a : c.accounts)
    if (a.id == c.currentAccount) return a;
  if (!c.accounts.empty()) return c.accounts.front();
  return std::nullopt;
}

cfg::Account Public(cfg::Account a) {
  a.accessToken.clear();
  a.refreshToken.clear();
  return a;
}

}  // namespace auth
