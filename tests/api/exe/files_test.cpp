// What the launcher leaves on disk: its folders and files are the player's
// alone, reads change no stored file, a skin applied through a planted link
// copies nothing from outside, and what a killed upload left is swept.
#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "exe.h"
#include "util/strings.h"

namespace apiexe {
namespace {

// Every entry below root (root too) that others may reach: "path mode".
std::vector<std::string> openToOthers(const fs::path& root) {
  std::vector<std::string> out;
  auto check = [&](const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && !S_ISLNK(st.st_mode) && (st.st_mode & 077) != 0)
      out.push_back(p.string() + " " + fmt::format("{:o}", st.st_mode & 07777));
  };
  check(root);
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) check(it->path());
  return out;
}

std::string modeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? fmt::format("{:o}", st.st_mode & 07777) : "missing";
}

TEST_F(ExeTest, EveryFolderAndFileOfTheDataFolderIsThePlayersAlone) {
  // What an older version left: open folders and files.
  fs::create_directories(tmp.path() / "app/VELMORA/logs");
  fs::create_directories(tmp.path() / "app/VELMORA/instances");
  testsupport::WriteAll(tmp.path() / "app/VELMORA/logs/launcher.log", "old line\n");
  testsupport::WriteAll(tmp.path() / "app/VELMORA/instances/old.json", R"({"id":"old","name":"Old"})");
  for (const char* p : {"app/VELMORA", "app/VELMORA/logs", "app/VELMORA/instances"})
    fs::permissions(tmp.path() / p, fs::perms(0755));
  for (const char* p : {"app/VELMORA/logs/launcher.log", "app/VELMORA/instances/old.json"})
    fs::permissions(tmp.path() / p, fs::perms(0644));
  run();
  // A session's worth of writes: settings, an account, a skin, a background
  // choice, a second start appending to the log.
  std::string png = testsupport::ReadAll(fs::path(VELMORA_SOURCE_DIR) / "ui/assets/skins/steve.png");
  json upload = {{"name", "mine"}, {"data", "data:image/png;base64," + util::Base64Encode(png)}};
  for (auto [path, payload] : std::vector<std::pair<std::string, std::string>>{
           {"/api/settings", R"({"theme":"light"})"},
           {"/api/accounts/offline", R"({"name":"Steve"})"},
           {"/api/skin/upload", upload.dump()},
           {"/api/background", R"({"kind":"gradient"})"}}) {
    auto r = client->Post(path, payload, "application/json");
    ASSERT_TRUE(r) << path;
    ASSERT_EQ(r->status, 200) << path << " " << r->body;
  }
  proc->kill();
  run();
  auto log = client->Get("/api/log");
  ASSERT_TRUE(log);
  ASSERT_EQ(log->status, 200);

  EXPECT_EQ(openToOthers(data()), std::vector<std::string>{});
  EXPECT_EQ(openToOthers(mc()), std::vector<std::string>{});
  // Spot checks of the ones named in the complaint.
  struct Case {
    fs::path path;
    const char* mode;
  };
  for (const auto& c : std::vector<Case>{{data(), "700"},
                                         {data() / "logs", "700"},
                                         {data() / "logs/launcher.log", "600"},
                                         {data() / "instances/old.json", "600"},
                                         {data() / "config.json", "600"},
                                         {data() / "skins/mine.png", "600"}}) {
    EXPECT_EQ(modeOf(c.path), c.mode) << c.path;
  }
}

TEST_F(ExeTest, ReadsChangeNoStoredFile) {
  run();
  // The first start's own writes are done once the first screen answers.
  ASSERT_EQ(client->Get("/api/bootstrap")->status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  auto before = fs::last_write_time(data() / "config.json");
  std::string stored = testsupport::ReadAll(data() / "config.json");
  for (const char* path : {"/api/bootstrap", "/api/settings", "/api/java", "/api/accounts", "/api/system",
                           "/api/dirs", "/api/instances", "/api/downloads", "/api/log", "/api/skins"}) {
    SCOPED_TRACE(path);
    auto r = client->Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 200);
    EXPECT_EQ(fs::last_write_time(data() / "config.json"), before);
  }
  EXPECT_EQ(testsupport::ReadAll(data() / "config.json"), stored);
}

TEST_F(ExeTest, BodiesOfTheWrongKindAreAnsweredAtOnce) {
  run();
  const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
  struct Case {
    std::string name, request;
    int status;
    std::string error;  // "" for a reply that is no error
  };
  std::string form = "--b\r\nContent-Disposition: form-data; name=\"theme\"\r\n\r\nlight\r\n--b--\r\n";
  std::vector<Case> cases = {
      {"a form to a route that takes none",
       "POST /api/settings HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       400, "该接口不接受表单上传"},
      {"a form to the skin upload (JSON only)",
       "POST /api/skin/upload HTTP/1.1\r\n" + host + "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: " +
           std::to_string(form.size()) + "\r\n\r\n" + form,
       400, "该接口不接受表单上传"},
      // No length and no chunks: no body, answered without waiting for one.
      {"a POST without a length", "POST /api/accounts/offline HTTP/1.1\r\n" + host + "\r\n", 400,
       "请求内容不是有效的 JSON 对象"},
      {"a POST without a length to an action", "POST /api/downloads/clear HTTP/1.1\r\n" + host + "\r\n", 200, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Raw conn(port);
    auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(conn.send(c.request));
    // The reply, read until it is whole or a second passes.
    std::string reply;
    while (std::chrono::steady_clock::now() - asked < std::chrono::seconds(1)) {
      reply += conn.readAll(100);
      auto at = reply.find("\r\n\r\n");
      auto len = reply.find("Content-Length: ");
      if (at != std::string::npos && len != std::string::npos &&
          reply.size() >= at + 4 + std::stoul(reply.substr(len + 16)))
        break;
    }
    EXPECT_EQ(StatusOf(reply), c.status) << reply.substr(0, 300);
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::seconds(1));
    json j = json::parse(BodyOf(reply), nullptr, false);
    if (!c.error.empty()) {
      EXPECT_EQ(j["error"], c.error) << reply;
    } else {
      EXPECT_EQ(j["ok"], true) << reply;
    }
  }
  EXPECT_EQ(body(client->Get("/api/settings"))["theme"], "dark");
}

// A skin applied to an instance whose options.txt is a link out of it: the
// link counts as missing, so nothing of its target reaches the instance, and
// the target is left as it was.
TEST_F(ExeTest, SkinApplyTreatsAnOptionsLinkOutOfTheInstanceAsMissing) {
  fs::path dataDir = tmp.path() / "app/VELMORA", gameDir = tmp.path() / "app/.minecraft";
  testsupport::WriteAll(dataDir / "instances/a.json", R"({"id":"a","name":"A","gameVersion":"1.21.4"})");
  testsupport::WriteAll(dataDir / "skins/me.png",
                        testsupport::ReadAll(fs::path(VELMORA_SOURCE_DIR) / "ui/assets/skins/steve.png"));
  fs::path secret = tmp.path() / "elsewhere/secret.txt";
  testsupport::WriteAll(secret, "token:do-not-copy\n");
  fs::create_directories(gameDir / "versions/a");
  fs::create_symlink(secret, gameDir / "versions/a/options.txt");
  run();
  auto r = client->Post("/api/skin/apply", R"({"src":"/api/skins/me.png","instances":["a"]})", "application/json");
  ASSERT_TRUE(r);
  EXPECT_EQ(body(r)["applied"], json::array({"a"})) << r->body;
  fs::path options = gameDir / "versions/a/options.txt";
  EXPECT_FALSE(fs::is_symlink(options));
  std::string written = testsupport::ReadAll(options);
  EXPECT_EQ(written.find("do-not-copy"), std::string::npos) << written;
  EXPECT_NE(written.find("resourcePacks:[\"file/velmora-skin.zip\"]"), std::string::npos) << written;
  EXPECT_EQ(testsupport::ReadAll(secret), "token:do-not-copy\n");
}

// A skin upload killed mid-write leaves its temporary file beside the skin;
// the next start removes it.
TEST_F(ExeTest, AKilledSkinUploadsTemporaryFileIsSweptAtTheNextStart) {
  run();
  fs::path left = data() / "skins/mine.png.tmp-4242-0-a1b2c3";
  testsupport::WriteAll(left, "half a picture");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::seconds(5));
  ::kill(proc->pid(), SIGKILL);
  run();
  EXPECT_FALSE(fs::exists(left));
}

}  // namespace
}  // namespace apiexe
