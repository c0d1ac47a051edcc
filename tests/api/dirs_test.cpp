// The folder routes: reading and moving the folders, and the folder picker.
#include <cstdlib>

#include "fixture.h"
#include "util/strings.h"

namespace apitest {
namespace {

// Sets an environment variable for the life of the object.
class EnvVar {
 public:
  EnvVar(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~EnvVar() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DirsTest : public ServerTest {};

TEST_F(DirsTest, GetAnswersTheStoredSection) {
  cfg::Config c = cfg::Default();
  c.dirs.mc = "/games/.minecraft";
  start(c);
  EXPECT_EQ(body(client->Get("/api/dirs")), json({{"mc", "/games/.minecraft"}, {"data", ""}}));
}

TEST_F(DirsTest, PostMovesTheDataDirectory) {
  int resets = 0;
  start(cfg::Default(), [&](api::Server& s) {
    s.LogReset = [&] {
      ++resets;
      return util::Status();
    };
  });
  testsupport::WriteAll(fs::path(data) / "instances/a.json", "{}");
  std::string newData = (tmp.path() / "elsewhere" / "VELMORA").string();
  json req = {{"mc", mc}, {"data", "  " + newData + "  "}};
  auto r = client->Post("/api/dirs", req.dump(), "application/json");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  EXPECT_EQ(json::parse(r->body), json({{"ok", true}, {"moved", 1}, {"mc", mc}, {"data", newData}}));
  EXPECT_EQ(resets, 1);
  EXPECT_TRUE(fs::exists(fs::path(newData) / "instances/a.json"));
  EXPECT_EQ(cfg::P().Data, newData);
  EXPECT_EQ(server->Cfg().dirs.data, newData);
  // Saved into the new data directory.
  EXPECT_TRUE(fs::exists(fs::path(newData) / "config.json"));
}

TEST_F(DirsTest, PostRefusals) {
  start();
  const std::pair<const char*, const char*> cases[] = {
      {R"({"mc":"games/mc","data":""})", "游戏目录必须是绝对路径"},
      {R"({"mc":"","data":"rel/data"})", "数据目录必须是绝对路径"},
      {R"({"mc":7})", ""},  // a value of the wrong type is a decoding error
      {"not json", ""},
  };
  for (auto& [b, want] : cases) {
    auto r = client->Post("/api/dirs", b, "application/json");
    ASSERT_TRUE(r) << b;
    EXPECT_EQ(r->status, 400) << b;
    std::string err = json::parse(r->body)["error"];
    if (*want) EXPECT_EQ(err, want) << b;
    else EXPECT_FALSE(err.empty()) << b;
  }
  EXPECT_EQ(cfg::P().MC, mc);
}

TEST_F(DirsTest, PickerUsesTheWindowDialogWithTheStartFolder) {
  std::vector<std::string> starts;
  start(cfg::Default(), [&](api::Server& s) {
    s.FolderDialog = [&](const std::string& st) -> std::optional<std::string> {
      starts.push_back(st);
      return st == "/cancel" ? std::string() : std::string("/chosen");
    };
  });
  EXPECT_EQ(body(client->Post("/api/pickdir", R"({"start":"/from/body"})", "application/json")),
            json({{"path", "/chosen"}}));
  EXPECT_EQ(body(client->Get("/api/pickdir?start=%2Ffrom%2Fquery")), json({{"path", "/chosen"}}));
  EXPECT_EQ(body(client->Get("/api/pickdir?start=/cancel")), json({{"path", ""}}));
  // A body that cannot be decoded is ignored.
  EXPECT_EQ(body(client->Post("/api/pickdir", "{{{", "application/json")), json({{"path", "/chosen"}}));
  EXPECT_EQ(starts, (std::vector<std::string>{"/from/body", "/from/query", "/cancel", ""}));
}

class ZenityTest : public DirsTest {
 protected:
  // A stand-in zenity that prints what the script is given, then exits.
  void fakeZenity(const std::string& script) {
    fs::path bin = tmp.path() / "bin";
    testsupport::WriteAll(bin / "zenity", "#!/bin/sh\n" + script);
    fs::permissions(bin / "zenity", fs::perms::owner_all);
    path_ = std::make_unique<EnvVar>("PATH", bin.string() + ":/usr/bin:/bin");
  }
  std::unique_ptr<EnvVar> path_;
  EnvVar display_{"DISPLAY", ":99"};
};

TEST_F(ZenityTest, ChosenFolderIsTheLastLine) {
  fs::create_directories(tmp.path() / "picked dir");
  fakeZenity("echo '(zenity:1): Gtk-WARNING **: no theme' >&2\necho '" + (tmp.path() / "picked dir").string() +
             "'\necho \"$@\" > " + (tmp.path() / "args").string() + "\n");
  start();
  EXPECT_EQ(body(client->Get(("/api/pickdir?start=" + tmp.path().string()).c_str())),
            json({{"path", (tmp.path() / "picked dir").string()}}));
  std::string args = testsupport::ReadAll(tmp.path() / "args");
  EXPECT_NE(args.find("--directory"), std::string::npos) << args;
  EXPECT_NE(args.find("--filename=" + tmp.path().string() + "/"), std::string::npos) << args;
}

TEST_F(ZenityTest, CancelGivesAnEmptyPath) {
  fakeZenity("exit 1\n");
  start();
  EXPECT_EQ(body(client->Get("/api/pickdir")), json({{"path", ""}}));
}

TEST_F(DirsTest, NoDialogAnswersAsCancelledAndLogs) {
  EnvVar display("DISPLAY", "");
  EnvVar wayland("WAYLAND_DISPLAY", "");
  std::vector<std::string> logs;
  start(cfg::Default(), [&](api::Server& s) { s.Logs = [&](const std::string& l) { logs.push_back(l); }; });
  EXPECT_EQ(body(client->Get("/api/pickdir")), json({{"path", ""}}));
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(logs[0].find("zenity"), std::string::npos);
}

}  // namespace
}  // namespace apitest
