// Offline UUIDs and the rules by which the account list changes.
#include <gtest/gtest.h>

#include "auth/auth.h"

namespace {

TEST(OfflineUUID, MatchesTheNameBasedUUIDOfOfflinePlayer) {
  // Expected values computed independently (MD5 of "OfflinePlayer:<name>",
  // version 3 and RFC 4122 variant bits set).
  struct Case {
    const char* name;
    const char* uuid;
  } cases[] = {
      {"Steve", "5627dd98-e6be-3c21-b8a8-e92344183641"},
      {"steve", "53909932-f794-33c0-9329-948045a4c1ce"},
      {"Alex", "36532b5e-c442-3dbb-a24c-c7e55d0f979a"},
      {"Notch", "b50ad385-829d-3141-a216-7e7d7539ba7f"},
      {"jeb_", "a762f560-4fce-3236-812a-b80efff0b62b"},
      {"a b", "b0a035fd-c7d0-387f-bcae-ee04bc1df1b0"},
      {"玩家", "511a6918-f669-3b23-ba72-decf60a9cb59"},
      {"", "fc5bc365-aedf-30a8-8b89-04e462e29bde"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::OfflineUUID(c.name), c.uuid) << c.name;
}

TEST(NewOffline, TrimsTheNameAndFillsTheOfflineRecord) {
  auto a = auth::NewOffline("  Steve \t");
  EXPECT_EQ(a.name, "Steve");
  EXPECT_EQ(a.uuid, "5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(a.id, "offline-5627dd98-e6be-3c21-b8a8-e92344183641");
  EXPECT_EQ(a.kind, "offline");
  EXPECT_EQ(a.accessToken, "0");
  EXPECT_EQ(a.refreshToken, "");
  EXPECT_EQ(a.skinModel, "classic");
  EXPECT_FALSE(a.created.IsZero());
}

cfg::Account acc(std::string id, std::string uuid = "") {
  cfg::Account a;
  a.id = std::move(id);
  a.uuid = uuid.empty() ? a.id : std::move(uuid);
  a.accessToken = "token-of-" + a.id;
  return a;
}

std::vector<std::string> ids(const cfg::Config& c) {
  std::vector<std::string> out;
  for (const auto& a : c.accounts) out.push_back(a.id);
  return out;
}

TEST(AccountList, AddingTheSameOfflineNameAgainResetsItInPlace) {
  cfg::Config c;
  auto first = auth::NewOffline("Steve");
  first.skinURL = "https://skins.example/steve.png";
  first.capeOn = true;
  first.created = cfg::Time{};
  first.created.unixSec = 1700000000;
  auth::StoreOffline(c, first);
  auth::StoreOffline(c, auth::NewOffline("Alex"));
  ASSERT_EQ(c.currentAccount, auth::NewOffline("Alex").id);

  auto again = auth::NewOffline("Steve");
  auth::StoreOffline(c, again);
  ASSERT_EQ(c.accounts.size(), 2u);
  EXPECT_EQ(c.accounts[0].id, again.id);  // kept its first place
  EXPECT_EQ(c.currentAccount, again.id);
  EXPECT_EQ(c.accounts[0].skinURL, "");  // nothing of the old record kept
  EXPECT_FALSE(c.accounts[0].capeOn);
  EXPECT_EQ(c.accounts[0].created, again.created);

  // Letter case makes another player.
  auth::StoreOffline(c, auth::NewOffline("steve"));
  EXPECT_EQ(c.accounts.size(), 3u);
}

TEST(AccountList, SignedInRecordsReplaceBySameIDAndKeepCreatedOnlyWhenUnset) {
  cfg::Config c;
  auto old = acc("ms-1");
  old.created.unixSec = 1600000000;
  auth::StoreSignedIn(c, old);
  auth::StoreSignedIn(c, acc("tp-x-2"));
  EXPECT_EQ(c.currentAccount, "tp-x-2");

  auto renewed = acc("ms-1");
  renewed.accessToken = "fresh";
  auth::StoreSignedIn(c, renewed);  // created unset: the stored one stays
  ASSERT_EQ(ids(c), (std::vector<std::string>{"ms-1", "tp-x-2"}));
  EXPECT_EQ(c.accounts[0].accessToken, "fresh");
  EXPECT_EQ(c.accounts[0].created.unixSec, 1600000000);
  EXPECT_EQ(c.currentAccount, "ms-1");

  auto newer = acc("ms-1");
  newer.created.unixSec = 1800000000;
  auth::StoreSignedIn(c, newer);
  EXPECT_EQ(c.accounts[0].created.unixSec, 1800000000);
}

TEST(AccountList, SwitchNeedsAnExactID) {
  cfg::Config c;
  auth::StoreSignedIn(c, acc("a"));
  auth::StoreSignedIn(c, acc("b"));
  EXPECT_TRUE(auth::SwitchTo(c, "a"));
  EXPECT_EQ(c.currentAccount, "a");
  EXPECT_FALSE(auth::SwitchTo(c, "A"));
  EXPECT_FALSE(auth::SwitchTo(c, ""));
  EXPECT_EQ(c.currentAccount, "a");
}

TEST(AccountList, Delete) {
  struct Case {
    const char* name;
    std::vector<std::string> stored;
    std::string current;
    std::string remove;
    std::vector<std::string> left;
    std::string currentAfter;
  } cases[] = {
      {"current goes to the first remaining", {"a", "b", "c"}, "b", "b", {"a", "c"}, "a"},
      {"first current goes to the next", {"a", "b"}, "a", "a", {"b"}, "b"},
      {"other account keeps the current", {"a", "b", "c"}, "b", "c", {"a", "b"}, "b"},
      {"the only account leaves none", {"a"}, "a", "a", {}, ""},
      {"unknown id removes nothing", {"a", "b"}, "b", "zz", {"a", "b"}, "b"},
  };
  for (const auto& k : cases) {
    cfg::Config c;
    for (const auto& id : k.stored) c.accounts.push_back(acc(id));
    c.currentAccount = k.current;
    auth::Remove(c, k.remove);
    EXPECT_EQ(ids(c), k.left) << k.name;
    EXPECT_EQ(c.currentAccount, k.currentAfter) << k.name;
  }
}

TEST(AccountList, CurrentAccountFallsBackToTheFirst) {
  cfg::Config c;
  EXPECT_FALSE(auth::CurrentAccount(c).has_value());
  c.accounts = {acc("a"), acc("b")};
  c.currentAccount = "b";
  EXPECT_EQ(auth::CurrentAccount(c)->id, "b");
  c.currentAccount = "";
  EXPECT_EQ(auth::CurrentAccount(c)->id, "a");
  c.currentAccount = "gone";
  EXPECT_EQ(auth::CurrentAccount(c)->id, "a");
  auth::Remove(c, "a");
  auth::Remove(c, "b");
  EXPECT_FALSE(auth::CurrentAccount(c).has_value());
}

}  // namespace
