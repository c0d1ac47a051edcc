#pragma once
// Player accounts: offline accounts and their UUIDs, the rules by which the
// account list changes, the Microsoft device-code sign-in with the Xbox Live
// and Minecraft services token chain, and sign-in through Yggdrasil-style
// authentication servers.
//
// Every token obtained here is registered with the log masking; the password
// of an authentication server is sent once and kept nowhere.
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "util/result.h"

namespace auth {

// ---------------------------------------------------------------------------
// Offline accounts

// The name-based (version 3) UUID of "OfflinePlayer:" + name, the one game
// servers in offline mode give the player: 36 lower-case characters with
// hyphens. The name is taken exactly as passed.
std::string OfflineUUID(std::string_view name);

// A new offline record for the player name (trimmed): id "offline-<uuid>",
// access token "0", model "classic", created now.
cfg::Account NewOffline(std::string_view name);

// ---------------------------------------------------------------------------
// The account list. These change a configuration record in place; the caller
// holds the configuration's write lock and saves afterwards.

// An offline record: replaces the first stored account with the same uuid (in
// place, nothing of it kept) or is appended; it becomes current.
void StoreOffline(cfg::Config& c, const cfg::Account& a);
// A signed-in record: replaces the first stored account with the same id (in
// place; a record whose created is unset keeps the stored one's) or is
// appended; it becomes current.
void StoreSignedIn(cfg::Config& c, cfg::Account a);
// Makes the account with exactly that id current; false (nothing changed)
// when there is none.
bool SwitchTo(cfg::Config& c, std::string_view id);
// Drops every account with that id. When it was current, the first remaining
// account becomes current, or none.
void Remove(cfg::Config& c, std::string_view id);
// Puts renewed tokens and the profile they came with (name, skin, cape
// address) into the stored record with the same id, leaving the rest of it
// and the current account as they are. False when no such record is stored
// (it was deleted meanwhile: it is not brought back).
bool StoreRenewed(cfg::Config& c, const cfg::Account& renewed);
// The account whose id is currentAccount, else the first stored one, else none.
std::optional<cfg::Account> CurrentAccount(const cfg::Config& c);
// The record as it may leave the process: both token fields empty.
cfg::Account Public(cfg::Account a);

// ---------------------------------------------------------------------------
// Minecraft profile

struct Skin {
  std::string id;
  std::string state;
  std::string url;
  std::string variant;
};

struct Cape {
  std::string id;
  std::string state;
  std::string url;
  std::string alias;
};

// The game profile as the Minecraft services return it.
struct ProfileInfo {
  std::string id;
  std::string name;
  std::vector<Skin> skins;
  std::vector<Cape> capes;

  // The first "ACTIVE" entry's address, else the first entry's, else "".
  std::string SkinURL() const;
  std::string CapeURL() const;
  // normModel of the first "ACTIVE" skin's variant, else of the first skin's;
  // "classic" without skins.
  std::string SkinModel() const;
};

// "slim" when the text, trimmed, is "slim" in any letter case; else "classic".
std::string normModel(std::string_view model);

// The profile in a reply of the profile service (the skin and cape changes
// answer with it too). A null list or list element reads as empty; any other
// member of the wrong type is an error.
util::Result<ProfileInfo> DecodeProfile(std::string_view body);

// Reads the game profile with a game access token.
util::Result<ProfileInfo> Profile(const std::string& gameToken);

// ---------------------------------------------------------------------------
// Microsoft sign-in

// How long one "second" of the sign-in's own waits lasts: the polling interval,
// the device code's lifetime and the watcher's beat are counted in it. Tests
// shorten it; the launcher keeps one real second. Request time limits are not
// affected.
void SetSecond(std::chrono::milliseconds unit);
std::chrono::milliseconds Second();

// One device-code sign-in. The public fields are fixed once the flow is
// returned; status, error, account and the interval change under the flow's
// own lock.
class DeviceFlow {
 public:
  std::string userCode;
  std::string verificationURI;
  int expiresIn = 0;  // seconds
  std::string message;
  cfg::Time startedAt;

  struct State {
    std::string status;  // "waiting", "success", "error" or "canceled"
    std::string error;
    std::optional<cfg::Account> account;
  };

  // status, error and account, read together.
  State Snapshot() const;
  // The polling interval in seconds (grows on "slow_down").
  int currentInterval() const;
  void fail(const std::string& text);
  void finish(const cfg::Account& a);
  // The polling thread's body.
  void poll();
  // Puts the stop signal into its one slot (nothing happens when it is full).
  void stop();

 private:
  friend util::Result<std::shared_ptr<DeviceFlow>> StartDeviceFlow(std::string_view clientID);

  // Waits n seconds or until the stop signal; true when it arrived.
  bool waitStop(int seconds);

  std::string deviceCode_;
  std::string clientID_;

  mutable std::mutex mu_;  // guards interval_, status_, error_, account_
  int interval_ = 5;
  std::string status_ = "waiting";
  std::string error_;
  std::optional<cfg::Account> account_;

  std::mutex stopMu_;
  std::condition_variable stopCv_;
  bool stopSignal_ = false;
};

// Requests a device code for the client id (trimmed), makes the new flow
// current, stops the previous one and starts the flow's polling thread.
// Returns once the device-code request has answered.
util::Result<std::shared_ptr<DeviceFlow>> StartDeviceFlow(std::string_view clientID);
// The current flow, or none before the first start.
std::shared_ptr<DeviceFlow> Current();

// The chain from a Microsoft access token to a new Microsoft record: Xbox Live
// user token, XSTS token, Minecraft services token, game profile.
util::Result<cfg::Account> exchangeForMinecraft(const std::string& msAccessToken, const std::string& msRefreshToken);

// Renews a Microsoft record from its refresh token. The result keeps the old
// record's created; it is returned, not stored.
util::Result<cfg::Account> RefreshMinecraft(const cfg::Account* account, std::string_view clientID);

// When a Minecraft services access token ends: the "exp" of its JWT payload.
// None when the token does not say (not a JWT, no readable "exp").
std::optional<std::chrono::system_clock::time_point> TokenExpiry(std::string_view token);

// How long before its end a game token is renewed ahead of a launch: a game
// started with a token that runs out while it plays is refused by servers
// at the next join.
inline constexpr std::chrono::hours kRenewAhead{1};

// Whether a Microsoft record's game token must be renewed before a launch:
// it has ended, ends within kRenewAhead, or does not say when it ends.
// Records of other kinds never are.
bool NeedsRenewal(const cfg::Account& a, std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// ---------------------------------------------------------------------------
// Authentication servers

// Signs in once at the server root (trimmed, one trailing "/" removed) and
// builds a "thirdparty" record of the selected profile, with its skin when the
// server's profile service gives one. An account with several characters and
// none selected by the server is an error here (ThirdPartySignIn offers the
// choice).
util::Result<cfg::Account> ThirdPartyLogin(std::string_view server, std::string_view username,
                                           std::string_view password);

struct Character {
  std::string id;
  std::string name;
};
// A sign-in that waits for the player to pick one of the account's
// characters. The tokens stay in this process under the ticket for
// kChoiceLife; only the ticket and the characters leave it.
struct CharacterChoice {
  std::string ticket;
  std::vector<Character> characters;
};
inline constexpr std::chrono::minutes kChoiceLife{10};

struct SignIn {
  std::optional<cfg::Account> account;  // signed in
  std::optional<CharacterChoice> choice;  // or: pick one with SelectCharacter
};
// As ThirdPartyLogin; when the server selects no character, one alone is
// taken (bound to the token through the server's refresh) and several are
// offered as a choice.
util::Result<SignIn> ThirdPartySignIn(std::string_view server, std::string_view username, std::string_view password);
// Binds the chosen character to the sign-in's token with the server's
// refresh (its documented way of selecting a profile) and builds the record.
// The ticket is used up once the record is built.
util::Result<cfg::Account> SelectCharacter(std::string_view ticket, std::string_view characterID);

struct SkinRef {
  std::string url;                // https
  std::string model = "classic";  // "classic" or "slim"
};
// The profile's skin from the server's profile service.
util::Result<SkinRef> ThirdPartySkin(std::string_view serverRoot, std::string_view uuid);

}  // namespace auth
