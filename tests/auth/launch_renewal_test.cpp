// A Microsoft account signed in yesterday, launched today through the real
// executable: its game token is renewed through the stored refresh token
// (Microsoft token refresh, Xbox Live, XSTS, Minecraft login) before the game
// starts, and a renewal that fails stops the launch with a request to sign in
// again. The chain's mock answers in the shapes of the public documents:
// Microsoft identity platform "Refresh the access token" (token endpoint,
// grant_type=refresh_token), the Xbox Live user authenticate and XSTS
// authorize replies, and the Minecraft services login_with_xbox and profile
// replies as documented for launcher authors.
#include <fmt/format.h>

#include "auth/launcher.h"
#include "support/digest.h"
#include "support/javac.h"
#include "util/strings.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testsupport::MockHTTP;
using Reply = testsupport::MockHTTP::Reply;
using Seen = testsupport::Seen;

// Runs the launcher against mock services and reads back the command line it gave a tiny Java
// game. The fixture serves the game and the token chain, then writes a config of four accounts. A
// test calls start() to run the launcher and install the instance "Online", then switches account
// and launches. Each player's tag travels inside the tokens from one mock step to the next and
// ends in the game token, so the arguments the game writes down show whether the stored or a
// renewed token was used.
const char* kGameMain = R"java(package net.minecraft.client.main;

import java.nio.file.*;
import java.util.*;

public class Main {
  public static void main(String[] args) throws Exception {
    List<String> out = new ArrayList<>();
    for (String a : args) out.add("arg=" + a);
    Files.write(Paths.get("game-args.tmp"), out);
    Files.move(Paths.get("game-args.tmp"), Paths.get("game-args.txt"), StandardCopyOption.ATOMIC_MOVE);
    System.out.println("game started");
    System.out.flush();
    Thread.sleep(60000);  // ends on its own should a failed test leave it behind
  }
}
)java";

// Builds the jar on the first call and keeps it for the whole process, so the tests share one
// compilation. An empty string means the compilation failed; SetUp checks for that before it
// serves anything.
const std::string& GameJar() {
  static std::string* jar = [] {
    auto* dir = new testsupport::TempDir;  // kept for the life of the process
    std::string log;
    if (!testsupport::CompileJava(dir->path(), {{"net/minecraft/client/main/Main.java", kGameMain}}, &log))
      return new std::string;
    return new std::string(testsupport::PackJar(dir->path(), "net"));
  }();
  return *jar;
}

// Resolves symbolic links, because SetUp takes the runtime's home as two levels above this path:
// /usr/lib/jvm/x/bin/java gives /usr/lib/jvm/x, while the bare link /usr/bin/java would give /usr.
// If resolving fails the link itself is returned.
std::string JavaPath() {
  std::error_code ec;
  auto p = fs::canonical("/usr/bin/java", ec);
  return ec ? "/usr/bin/java" : p.string();
}

using testsupport::Sha1;

// Base64 in the form a JWT uses: the padding is cut off, then '+' becomes '-' and '/' becomes '_'.
// One byte "a" encodes to "YQ==" and comes out as "YQ". tokenTag undoes both steps.
std::string B64URL(const std::string& s) {
  std::string b = util::Base64Encode(s);
  while (!b.empty() && b.back() == '=') b.pop_back();
  for (char& c : b) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return b;
}

// Whole seconds since the Unix epoch, the unit of a JWT's "exp", "nbf" and "iat".
std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A Minecraft services access token: a JWT whose payload carries the claims
// the real ones carry, "exp" among them; tag makes each one different.
std::string GameToken(const std::string& tag, std::int64_t exp) {
  json header = {{"kid", "ac84a6"}, {"alg", "RS256"}};
  // The tag must come after the first hyphen of "sub", since tokenTag cuts there. "nbf" and "iat"
  // lie 86400 seconds before "exp", which gives the token a life of one day.
  json payload = {{"xuid", "2535405290989034"}, {"agg", "Adult"}, {"sub", "3c1f4c1c-" + tag},
                  {"auth", "XBOX"}, {"ns", "default"}, {"roles", json::array()}, {"iss", "authentication"},
                  {"flags", {"twofactorauth", "multiplayer", "orders_2022"}}, {"platform", "PC_LAUNCHER"},
                  {"nbf", exp - 86400}, {"exp", exp}, {"iat", exp - 86400}};
  // The third part is a fixed text and not a signature over the other two, so the token serves
  // only readers that take the payload without verifying it.
  return B64URL(header.dump()) + "." + B64URL(payload.dump()) + ".c2lnbmF0dXJlLW9mLXRoZS1zZXJ2aWNl";
}

// One account and all its secrets, derived from the tag. A tag must not contain a hyphen: the
// chain's handlers take what follows the last '-' as the tag, so "half-hour" would reach the next
// step as "hour".
struct Player {
  std::string tag, name, uuid;
  std::int64_t exp;     // of the stored game token
  bool revoked = false;  // the refresh token is refused
  // Gives the same text on each call because exp is fixed when the player is made, so it can be
  // compared with what the game received.
  std::string storedToken() const { return GameToken(tag + "-old", exp); }
  std::string refreshToken() const { return "M.C532_BAY.0.U.-refresh-" + tag; }
  // The same "ms-" plus uuid form that a sign-in gives an account, so a renewed record keeps the
  // id it had.
  std::string id() const { return "ms-" + uuid; }
};

class LaunchRenewal : public authtest::RealLauncher {
 protected:
  // The order matters: the chain's handlers and the account list both read players, and the config
  // has to be on disk before a test starts the launcher through start().
  void SetUp() override {
    ASSERT_FALSE(GameJar().empty()) << "javac could not build the test game";
    // The ends are relative to now: an hour past, 30 minutes ahead, five hours ahead, and a minute
    // past with a refused refresh token. Renewal begins an hour ahead, so "soon" is renewed
    // although its token still works, and "fresh" is left alone.
    players = {
        {"expired", "Yesterday", "1a2b3c4d5e6f47a8b9c0d1e2f3a4b5c6", Now() - 3600},
        {"soon", "HalfHour", "2a2b3c4d5e6f47a8b9c0d1e2f3a4b5c6", Now() + 1800},
        {"fresh", "Today", "3a2b3c4d5e6f47a8b9c0d1e2f3a4b5c6", Now() + 5 * 3600},
        {"revoked", "Revoked", "4a2b3c4d5e6f47a8b9c0d1e2f3a4b5c6", Now() - 60, true},
    };
    serveGame();
    serveChain();
    json accounts = json::array();
    for (const auto& p : players)
      accounts.push_back({{"id", p.id()}, {"kind", "microsoft"}, {"name", p.name}, {"uuid", p.uuid},
                          {"accessToken", p.storedToken()}, {"refreshToken", p.refreshToken()},
                          {"skinModel", "classic"}, {"created", "2026-12-15T08:00:00+08:00"}});
    // The runtime entry names the machine's own Java as major 17, the version the game description
    // asks for; no mock address here serves a runtime download. The tokens in the account list are
    // written in clear.
    writeConfig({{"language", "zh-CN"},
                 {"azureClientID", "6a3728d6-27a3-4180-99bb-479895b8f88e"},
                 {"network", {{"source", "bmclapi"}, {"downloadThread", 4}}},
                 {"game", {{"memoryMB", 256}, {"minMemory", 64}, {"width", 854}, {"height", 480}, {"jvmArgs", ""}}},
                 {"java", {{"runtimes", json::array({{{"major", 17}, {"version", "17.0.15"}, {"path", JavaPath()},
                                                      {"home", fs::path(JavaPath()).parent_path().parent_path().string()},
                                                      {"source", "system"}}})}}},
                 {"accounts", accounts},
                 {"currentAccount", players[0].id()}});
  }

  // A one-library-free game 1.20.1 behind BMCLAPI and the official hosts.
  void serveGame() {
    // Hashes and sizes are computed from the served bytes, so the description, the index and the
    // downloads agree whatever the compiler produced.
    const std::string& jar = GameJar();
    std::string obj = "sound";
    std::string index = json{{"objects", {{"minecraft/sounds/a.ogg", {{"hash", Sha1(obj)}, {"size", obj.size()}}}}}}.dump();
    std::string jarPath = "/v1/objects/" + Sha1(jar) + "/client.jar";
    std::string indexPath = "/v1/packages/" + Sha1(index) + "/1.20.1.json";
    // Asset objects sit in a folder named after the first two hex digits of their hash, so a hash
    // starting "ab12" is served at /ab/ab12 and so on.
    std::string objPath = "/" + Sha1(obj).substr(0, 2) + "/" + Sha1(obj);
    // The mock path contains the host, so the same file has to be registered once for each service
    // that may be asked for it.
    for (auto base : {netx::ep::PistonData, netx::ep::BMCLAPI}) services.on(at(base, jarPath), Reply{200, jar, "application/java-archive"});
    for (auto base : {netx::ep::PistonMeta, netx::ep::BMCLAPI}) services.on(at(base, indexPath), Reply{200, index});
    services.on(at(netx::ep::Resources, objPath), Reply{200, obj, "application/octet-stream"});
    services.on(at(netx::ep::BMCLAPI, "/assets" + objPath), Reply{200, obj, "application/octet-stream"});
    // The game arguments hold placeholders that the launcher fills in. The name, token and user
    // type are what the tests look for in the game's argument file.
    json desc = {
        {"id", "1.20.1"}, {"type", "release"}, {"mainClass", "net.minecraft.client.main.Main"}, {"assets", "1.20.1"},
        {"assetIndex", {{"id", "1.20.1"}, {"sha1", Sha1(index)}, {"size", index.size()}, {"totalSize", obj.size()},
                        {"url", std::string(netx::ep::PistonMeta) + indexPath}}},
        {"downloads", {{"client", {{"sha1", Sha1(jar)}, {"size", jar.size()}, {"url", std::string(netx::ep::PistonData) + jarPath}}}}},
        {"libraries", json::array()},
        {"arguments", {{"game", {"--username", "${auth_player_name}", "--uuid", "${auth_uuid}", "--accessToken",
                                 "${auth_access_token}", "--userType", "${user_type}"}},
                       {"jvm", {"-cp", "${classpath}"}}}},
        {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
        {"releaseTime", "2023-06-12T13:25:51+00:00"}};
    services.on(at(netx::ep::BMCLAPI, "/version/1.20.1/json"), Reply{200, desc.dump()});
  }

  // The pointer leads into players and holds as long as that vector is not changed. An unknown tag
  // gives null, which the login handler uses to refuse a caller.
  const Player* byTag(const std::string& tag) const {
    for (const auto& p : players)
      if (p.tag == tag) return &p;
    return nullptr;
  }

  // The chain, each step handing the next a token that names the player.
  void serveChain() {
    services.on(at(netx::ep::MicrosoftLogin, "/consumers/oauth2/v2.0/token"), [this](const Seen& s) {
      std::string refresh = s.form.count("refresh_token") ? s.form.at("refresh_token") : "";
      // Only the stored "-refresh-" tokens match. A "-renewed-" one falls through to the 400
      // below, so a second, needless renewal of the same account would make its launch fail.
      for (const auto& p : players) {
        if (refresh != p.refreshToken() || !s.form.count("grant_type") || s.form.at("grant_type") != "refresh_token")
          continue;
        // Checked after the match, so the revoked player gets the full refusal with a description
        // and error code, while an unknown token gets the bare one.
        if (p.revoked)
          return Reply{400, json{{"error", "invalid_grant"},
                                 {"error_description", "AADSTS70000: The provided value for the 'refresh_token' is not valid."},
                                 {"error_codes", {70000}}}
                                .dump()};
        return Reply{200, json{{"token_type", "Bearer"}, {"scope", "XboxLive.signin XboxLive.offline_access"},
                               {"expires_in", 3600}, {"ext_expires_in", 3600}, {"access_token", "EwB4A8l6-ms-" + p.tag},
                               {"refresh_token", "M.C532_BAY.0.U.-renewed-" + p.tag}}
                              .dump()};
      }
      return Reply{400, R"({"error":"invalid_grant"})"};
    });
    services.on(at(netx::ep::XboxUserAuth, "/user/authenticate"), [](const Seen& s) {
      std::string ticket = json::parse(s.body)["Properties"]["RpsTicket"];  // "d=EwB4A8l6-ms-<tag>"
      // Takes what follows the last hyphen: "d=EwB4A8l6-ms-expired" gives "expired".
      std::string tag = ticket.substr(ticket.rfind('-') + 1);
      return Reply{200, json{{"IssueInstant", "2026-12-16T08:00:00.0000000Z"}, {"NotAfter", "2026-12-30T08:00:00.0000000Z"},
                             {"Token", "xbl-user-" + tag}, {"DisplayClaims", {{"xui", {{{"uhs", "1337133713371337"}}}}}}}
                            .dump()};
    });
    services.on(at(netx::ep::XboxXSTS, "/xsts/authorize"), [](const Seen& s) {
      // Reads the first user token, for example "xbl-user-soon"; the reply then carries
      // "xsts-soon".
      std::string user = json::parse(s.body)["Properties"]["UserTokens"][0];
      return Reply{200, json{{"IssueInstant", "2026-12-16T08:00:00.0000000Z"}, {"NotAfter", "2026-12-17T00:00:00.0000000Z"},
                             {"Token", "xsts-" + user.substr(user.rfind('-') + 1)},
                             {"DisplayClaims", {{"xui", {{{"uhs", "1337133713371337"}}}}}}}
                            .dump()};
    });
    services.on(at(netx::ep::MinecraftServices, "/authentication/login_with_xbox"), [this](const Seen& s) {
      std::string identity = json::parse(s.body)["identityToken"];  // "XBL3.0 x=<uhs>;xsts-<tag>"
      std::string tag = identity.substr(identity.rfind('-') + 1);
      // rfind with position 0 tests for a prefix. The user hash must be the one the Xbox replies
      // gave out, and the tag must belong to a known player.
      if (identity.rfind("XBL3.0 x=1337133713371337;", 0) != 0 || !byTag(tag)) return Reply{401, "{}"};
      // The new token ends a day from now, well outside the renewal hour, so the next launch can
      // use it as it is.
      return Reply{200, json{{"username", "3c1f4c1c-" + tag}, {"roles", json::array()},
                             {"access_token", GameToken(tag + "-new", Now() + 86400)}, {"token_type", "Bearer"},
                             {"expires_in", 86400}}
                            .dump()};
    });
    services.on(at(netx::ep::MinecraftServices, "/minecraft/profile"), [this](const Seen& s) {
      // Only tokens tagged "-new" are accepted. A launcher that asked for the profile with the
      // stored "-old" token would get the 401 below.
      for (const auto& p : players)
        if (util::StartsWith(s.authorization, "Bearer ") && tokenTag(s.authorization.substr(7)) == p.tag + "-new")
          return Reply{200, json{{"id", p.uuid}, {"name", p.name},
                                 {"skins", json::array({{{"id", "6a6e65e5"}, {"state", "ACTIVE"},
                                                         {"url", "http://textures.minecraft.net/texture/1a4af718455d4aab528e7a61f86fa25e6a369d1768dcb13f7df319a713eb810b"},
                                                         {"variant", "CLASSIC"}, {"alias", "STEVE"}}})},
                                 {"capes", json::array()}}
                                .dump()};
      return Reply{401, R"({"path":"/minecraft/profile","errorType":"UnauthorizedOperationException","error":"UnauthorizedOperationException"})"};
    });
  }

  // The tag inside a game token's payload ("sub" ends with it).
  static std::string tokenTag(const std::string& token) {
    auto a = token.find('.'), b = token.rfind('.');
    // With no dot, or just one, there is no payload between two dots, and the answer is an empty
    // tag.
    if (a == std::string::npos || b == a) return "";
    std::string p = token.substr(a + 1, b - a - 1);
    // Back to the standard alphabet, after which padding is added until the length divides by
    // four: 22 characters get two '='.
    for (char& c : p) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (p.size() % 4) p.push_back('=');
    auto text = util::Base64Decode(p);
    if (!text) return "";
    std::string sub = json::parse(*text, nullptr, false).value("sub", "");
    // Cuts after the first hyphen, so "3c1f4c1c-expired-new" gives "expired-new" with its own
    // hyphen kept. Without a hyphen, npos + 1 wraps to 0 and the whole text is returned.
    return sub.substr(sub.find('-') + 1);
  }

  std::string gameArgs() {
    fs::path file = mcDir / "versions/Online/game-args.txt";
    // The game writes a temporary file and moves it into place in one step, so once this name
    // exists the content is complete. A timeout is recorded as a failure and the caller gets an
    // empty string.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(file); }, std::chrono::seconds(15)));
    return fs::exists(file) ? testsupport::ReadAll(file) : std::string();
  }

  // Waits until nothing is running and then removes the argument file. Left in place, it would
  // satisfy the next gameArgs() at once with the previous account's arguments.
  void stopGame() {
    EXPECT_EQ(post("/api/instances/Online/stop")["ok"], true);
    EXPECT_TRUE(testsupport::WaitUntil([&] { return get("/api/running")["running"].empty(); }, std::chrono::seconds(15)));
    fs::remove(mcDir / "versions/Online/game-args.txt");
  }

  void start() {
    run();
    // The game folder is known only to the running launcher, so it is asked for after run() and
    // before any path below it is used.
    mcDir = get("/api/system")["paths"]["mc"].get<std::string>();
    json made = post("/api/instances", {{"name", "Online"}, {"gameVersion", "1.20.1"}});
    ASSERT_EQ(made["ok"], true) << made.dump();
    // Creating the instance is a task of its own; launching has to wait until it has ended without
    // an error.
    ASSERT_EQ(waitTask(made["task"])["error"], "") << launcherLog();
  }

  std::vector<Player> players;
  fs::path mcDir;
};

TEST_F(LaunchRenewal, AnEndedOrEndingTokenIsRenewedBeforeTheGameStarts) {
  start();
  const std::string tokenPath = at(netx::ep::MicrosoftLogin, "/consumers/oauth2/v2.0/token");
  struct Case {
    const char* tag;
    // "expired" is among the renewed cases because the part after the loop launches it again from
    // its stored tokens.
    bool renewed;
  } cases[] = {{"expired", true}, {"soon", true}, {"fresh", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tag);
    const Player& p = *byTag(c.tag);
    ASSERT_EQ(post("/api/accounts/switch", {{"id", p.id()}})["ok"], true);
    // The mock counts over the whole test, so each case compares against the number before its own
    // launch.
    size_t before = services.count(tokenPath);
    json r = post("/api/instances/Online/launch");
    ASSERT_EQ(r["ok"], true) << r.dump();
    json done = waitTask(r["task"]);
    ASSERT_EQ(done["error"], "") << done.dump() << "\n" << launcherLog();
    std::string args = gameArgs();
    // The new token's "exp" is the renewal's own time: compare its tag.
    std::string given;
    // The marker is 22 characters long: 4 for "arg=", 13 for "--accessToken", 1 for the line break
    // and 4 for the next "arg=". The token runs from there to the end of its line.
    if (auto at = args.find("arg=--accessToken\narg="); at != std::string::npos)
      given = args.substr(at + 22, args.find('\n', at + 22) - at - 22);
    EXPECT_EQ(tokenTag(given), c.renewed ? p.tag + "-new" : p.tag + "-old") << args;
    EXPECT_NE(args.find("arg=--userType\narg=msa"), std::string::npos) << args;
    EXPECT_NE(args.find("arg=--username\narg=" + p.name), std::string::npos) << args;
    // Exactly one token request for a renewed account and none for a fresh one, so a renewal that
    // was repeated or not needed shows up here.
    EXPECT_EQ(services.count(tokenPath), before + (c.renewed ? 1 : 0));
    if (c.renewed) {
      auto sent = services.seen(tokenPath).back();
      EXPECT_EQ(sent.form["client_id"], "6a3728d6-27a3-4180-99bb-479895b8f88e");
      EXPECT_EQ(sent.form["refresh_token"], p.refreshToken());
    }
    stopGame();
  }

  // The renewed tokens are stored, protected like the others: the next
  // launch of the renewed account uses them without asking again, and the
  // file never holds them in clear.
  ASSERT_EQ(post("/api/accounts/switch", {{"id", byTag("expired")->id()}})["ok"], true);
  size_t before = services.count(tokenPath);
  json r = post("/api/instances/Online/launch");
  ASSERT_EQ(waitTask(r["task"])["error"], "");
  std::string args = gameArgs();
  auto at = args.find("arg=--accessToken\narg=");
  // Must hold before the searches below: without a token to look for, they would say nothing about
  // the file or the log.
  ASSERT_NE(at, std::string::npos) << args;
  std::string given = args.substr(at + 22, args.find('\n', at + 22) - at - 22);
  EXPECT_EQ(tokenTag(given), "expired-new");
  EXPECT_EQ(services.count(tokenPath), before);
  stopGame();
  std::string file = testsupport::ReadAll(proc->dataDir() / "config.json");
  EXPECT_EQ(file.find(given), std::string::npos);
  EXPECT_EQ(file.find("M.C532_BAY.0.U.-renewed-expired"), std::string::npos);
  EXPECT_EQ(launcherLog().find(given), std::string::npos);
  // The account list is unchanged in shape: the renewed record kept its id
  // and the current account stayed the one chosen.
  json list = get("/api/accounts");
  EXPECT_EQ(list["current"], byTag("expired")->id());
  // A renewal replaces the record in the list; one that added a second record would make this
  // five.
  EXPECT_EQ(list["accounts"].size(), players.size());
}

TEST_F(LaunchRenewal, AFailedRenewalAsksToSignInAgainAndStartsNothing) {
  start();
  ASSERT_EQ(post("/api/accounts/switch", {{"id", byTag("revoked")->id()}})["ok"], true);
  json r = post("/api/instances/Online/launch");
  // The launch request itself is accepted; the failed renewal shows up as the error of the task it
  // started.
  ASSERT_EQ(r["ok"], true) << r.dump();
  json done = waitTask(r["task"]);
  // The message is built in layers: the launch's own advice, then the refresh step's prefix, then
  // the reading of invalid_grant with the HTTP status.
  EXPECT_EQ(done["error"],
            "正版账号的登录已过期，自动刷新失败，请到「账号」页重新登录后再启动: 刷新登录状态失败，请重新登录: "
            "微软的登录授权已失效或被撤销（例如改过密码、很久没有使用）（invalid_grant，HTTP 400）")
      << done.dump();
  EXPECT_EQ(get("/api/running")["running"], json::array());
  EXPECT_FALSE(fs::exists(mcDir / "versions/Online/game-args.txt"));
  // The refusal comes at the first step, so the chain must not have gone on to Xbox Live.
  EXPECT_EQ(services.count(at(netx::ep::XboxUserAuth, "/user/authenticate")), 0u);

  // A chain that breaks further on (XSTS refuses) says which step failed.
  services.on(at(netx::ep::XboxXSTS, "/xsts/authorize"),
              Reply{401, R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})"});
  // This account's refresh token is accepted, so the chain passes the Microsoft and Xbox Live
  // steps and reaches the XSTS refusal set above.
  ASSERT_EQ(post("/api/accounts/switch", {{"id", byTag("expired")->id()}})["ok"], true);
  done = waitTask(post("/api/instances/Online/launch")["task"]);
  std::string err = done["error"];
  // Only the start is compared, up to the name of the failing step; the reason for the XErr
  // follows it.
  EXPECT_EQ(err.rfind("正版账号的登录已过期，自动刷新失败，请到「账号」页重新登录后再启动: XSTS 授权失败", 0), 0u) << err;
  EXPECT_EQ(get("/api/running")["running"], json::array());
  EXPECT_FALSE(fs::exists(mcDir / "versions/Online/game-args.txt"));
}

}  // namespace
