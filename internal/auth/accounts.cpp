// Offline accounts and the rules by which the account list changes.
#include <algorithm>

#include "auth/auth.h"
#include "util/digest.h"
#include "util/strings.h"

namespace auth {

// Builds offline account records and edits the account list of a Config in place. The current
// account is remembered by id, not by position, so storing, switching and removing also keep
// currentAccount in step. Offline records are matched by uuid, which is computed from the name, so
// the same name replaces its earlier record; signed-in ones are matched by id. The uuid is an MD5
// digest in hex with two digits overwritten and hyphens added.
std::string OfflineUUID(std::string_view name) {
  std::string text = "OfflinePlayer:";
  text.append(name);
  // An MD5 name-based UUID: version 3 in the high nibble of byte 6, the RFC
  // 4122 variant in the top bits of byte 8 (hex digits 12 and 16).
  std::string hex = util::Digest(util::DigestKind::MD5, text);
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  static constexpr char kHex[] = "0123456789abcdef";
  hex[12] = '3';
  // Keeps the low two bits and forces the upper two to binary 10, so the digit becomes 8, 9, a or
  // b: 'f' is 15, 15 & 3 is 3, 3 | 8 is 11, which gives 'b'.
  hex[16] = kHex[(nibble(hex[16]) & 0x3) | 0x8];
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < hex.size(); ++i) {
    // i counts digits without the hyphens, which gives groups of 8, 4, 4, 4 and 12.
    if (i == 8 || i == 12 || i == 16 || i == 20) out.push_back('-');
    out.push_back(hex[i]);
  }
  return out;
}

cfg::Account NewOffline(std::string_view name) {
  cfg::Account a;
  a.name = util::Trim(name);
  // Uses the trimmed name set just above, so surrounding blanks do not lead to a different uuid.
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
  // Copied because a is moved from before currentAccount is set.
  std::string id = a.id;
  auto it = std::find_if(c.accounts.begin(), c.accounts.end(), [&](const cfg::Account& x) { return x.id == id; });
  if (it != c.accounts.end()) {
    // Must run before the assignment below overwrites the stored record and its created.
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
  // Runs after the erase, so front() is an account that remains.
  if (c.currentAccount == id) c.currentAccount = c.accounts.empty() ? std::string() : c.accounts.front().id;
}

bool StoreRenewed(cfg::Config& c, const cfg::Account& renewed) {
  for (auto& a : c.accounts) {
    if (a.id != renewed.id) continue;
    // Copied field by field because the stored capeOn, created and kind must stay;
    // exchangeForMinecraft returns capeOn as false, and assigning the whole record would lose the
    // player's setting.
    a.accessToken = renewed.accessToken;
    a.refreshToken = renewed.refreshToken;
    a.name = renewed.name;
    a.uuid = renewed.uuid;
    a.skinURL = renewed.skinURL;
    a.skinModel = renewed.skinModel;
    a.capeURL = renewed.capeURL;
    return true;
  }
  return false;
}

std::optional<cfg::Account> CurrentAccount(const cfg::Config& c) {
  for (const auto& a : c.accounts)
    if (a.id == c.currentAccount) return a;
  if (!c.accounts.empty()) return c.accounts.front();
  return std::nullopt;
}

// Works on its own copy, so the stored record keeps its tokens.
cfg::Account Public(cfg::Account a) {
  a.accessToken.clear();
  a.refreshToken.clear();
  return a;
}

}  // namespace auth
