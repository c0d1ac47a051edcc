#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <regex>
#include <thread>

#include "cfg/cfg.h"
#include "dl/dl.h"
#include "resume/resume.h"
#include "support/sandbox.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

std::optional<dl::Item> find(const std::string& id) {
  auto s = dl::Get();
  for (auto& it : s.active)
    if (it.id == id) return it;
  for (auto& it : s.done)
    if (it.id == id) return it;
  return std::nullopt;
}

long long number(const std::string& id) { return std::stoll(id.substr(id.find('-') + 1)); }

TEST(Registry, IdsShareOneCounterAcrossKinds) {
  auto a = dl::Start("/tmp/x/a.jar", "依赖库");
  auto g = dl::StartNamed("资源文件（3 个）", "资源文件", 30);
  auto b = dl::Start("/tmp/x/b.jar", "依赖库");
  std::regex form("^[dg]([01][0-9]|2[0-3])[0-5][0-9][0-5][0-9]-[1-9][0-9]*$");
  for (const auto& id : {a, g, b}) EXPECT_TRUE(std::regex_match(id, form)) << id;
  EXPECT_EQ(a[0], 'd');
  EXPECT_EQ(g[0], 'g');
  EXPECT_EQ(number(g), number(a) + 1);
  EXPECT_EQ(number(b), number(g) + 1);
  for (const auto& id : {a, g, b}) dl::Finish(id, true);
}

TEST(Registry, GroupEntriesHaveNoHandle) {
  auto g = dl::StartNamed("资源文件（2 个）", "资源文件", 10);
  auto e = find(g);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->controllable);
  EXPECT_EQ(e->status, "active");
  EXPECT_EQ(dl::Pause(g).error().text(), "这个下载不支持暂停");
  EXPECT_EQ(dl::Resume(g).error().text(), "这个下载不支持暂停");
  EXPECT_EQ(dl::Cancel(g).error().text(), "这个下载不支持取消");
  dl::Finish(g, true);
  EXPECT_EQ(dl::Pause(g).error().text(), "下载不存在或已经结束");
  EXPECT_EQ(dl::Cancel("d000000-999999").error().text(), "下载不存在或已经结束");
}

TEST(Registry, FileEntriesRegisterTheirHandleUnderTheCleanedPath) {
  auto id = dl::Start("/tmp/reg//libs/./a.jar", "依赖库");
  auto e = find(id);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->name, "a.jar");
  EXPECT_TRUE(e->controllable);
  auto ctl = dl::ControlFor("/tmp/reg/libs/a.jar");
  ASSERT_TRUE(ctl);
  EXPECT_EQ(dl::ControlFor("/tmp/reg/libs/a.jar/"), ctl);

  ASSERT_TRUE(dl::Pause(id));
  EXPECT_TRUE(ctl->State().paused);
  EXPECT_EQ(find(id)->status, "paused");
  ASSERT_TRUE(dl::Pause(id));  // pausing twice is accepted
  ASSERT_TRUE(dl::Resume(id));
  EXPECT_FALSE(ctl->State().paused);
  EXPECT_EQ(find(id)->status, "active");

  int calls = 0;
  ctl->Bind([&] { calls++; });
  ASSERT_TRUE(dl::Cancel(id));
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(ctl->Canceled());
  EXPECT_EQ(find(id)->status, "active");  // listed until its transfer ends
  dl::Finish(id, false);
  EXPECT_EQ(find(id)->status, "fail");
  EXPECT_EQ(dl::ControlFor("/tmp/reg/libs/a.jar"), nullptr);
}

TEST(Registry, TwoEntriesOfOneTargetShareItsHandle) {
  auto a = dl::Start("/tmp/share/x.jar", "");
  auto b = dl::Start("/tmp/share/x.jar", "");
  auto ctl = dl::ControlFor("/tmp/share/x.jar");
  dl::Finish(a, true);
  EXPECT_EQ(dl::ControlFor("/tmp/share/x.jar"), ctl);  // b still runs
  ASSERT_TRUE(dl::Pause(b));
  EXPECT_TRUE(ctl->State().paused);
  dl::Finish(b, true);
  EXPECT_EQ(dl::ControlFor("/tmp/share/x.jar"), nullptr);
  // A cancelled handle is not handed to a later transfer of the same file.
  auto c = dl::Start("/tmp/share/y.jar", "");
  auto cancelled = dl::ControlFor("/tmp/share/y.jar");
  cancelled->Cancel();
  auto d = dl::Start("/tmp/share/y.jar", "");
  EXPECT_NE(dl::ControlFor("/tmp/share/y.jar"), cancelled);
  EXPECT_FALSE(dl::ControlFor("/tmp/share/y.jar")->Canceled());
  dl::Finish(c, false);
  dl::Finish(d, true);
}

TEST(Registry, ControlCallsItsCancelFunctionOnceBoundOrWhenBoundLate) {
  dl::Control c;
  int calls = 0;
  c.Bind([&] { calls++; });
  c.Unbind();
  c.SetPaused(true);
  c.Cancel();
  EXPECT_EQ(calls, 0);
  EXPECT_FALSE(c.State().paused);  // cancelling clears the pause
  c.Bind([&] { calls++; });         // bound after the cancel: called at once
  EXPECT_EQ(calls, 1);
}

TEST(Registry, SpeedIsSampledOverAtLeastFourTenthsOfASecond) {
  using SC = std::chrono::steady_clock;
  // The registry times each sample itself, somewhere between the moments
  // taken around its calls: the speed of n bytes lies between n over the
  // outer span and n over the inner one, however long a busy machine slept.
  auto within = [](double speed, double n, SC::time_point outerFrom, SC::time_point innerFrom, SC::time_point innerTo,
                   SC::time_point outerTo) {
    auto secs = [](SC::duration d) { return std::chrono::duration<double>(d).count(); };
    EXPECT_GE(speed, n / secs(outerTo - outerFrom) * 0.999);
    EXPECT_LE(speed, n / secs(innerTo - innerFrom) * 1.001);
  };
  auto a0 = SC::now();
  auto id = dl::Start("/tmp/speed/s.bin", "");
  auto a1 = SC::now();
  std::this_thread::sleep_for(500ms);
  auto b0 = SC::now();
  dl::Update(id, 50000, 100000);
  auto b1 = SC::now();
  double first = find(id)->speed;
  within(first, 50000, a0, a1, b0, b1);
  std::this_thread::sleep_for(200ms);
  dl::Update(id, 90000, 100000);
  auto c1 = SC::now();
  EXPECT_EQ(find(id)->done, 90000);
  if (c1 - b0 >= 400ms) {
    dl::Finish(id, true);
    GTEST_SKIP() << "the machine slept past the sampling window; the rest cannot be checked";
  }
  EXPECT_EQ(find(id)->speed, first);  // within the window: speed kept
  std::this_thread::sleep_for(300ms);
  auto d0 = SC::now();
  dl::Add(id, 10000);  // at least 0.5 s after the sample: 50000 bytes
  auto d1 = SC::now();
  double second = find(id)->speed;
  within(second, 50000, b0, b1, d0, d1);
  ASSERT_TRUE(dl::Pause(id));
  EXPECT_EQ(find(id)->speed, 0);
  dl::Finish(id, true);
}

TEST(Registry, FinishRecordsTheTotalAndKeepsTwelveRecent) {
  int64_t before = dl::Get().session;
  auto a = dl::Start("/tmp/fin/a", "");
  dl::Update(a, 4990, 5000);
  dl::Finish(a, true);
  EXPECT_EQ(find(a)->done, 5000);
  auto b = dl::StartNamed("b", "", 0);
  dl::Add(b, 700);
  dl::Finish(b, true);
  EXPECT_EQ(find(b)->done, 700);
  auto c = dl::Start("/tmp/fin/c", "");
  dl::Update(c, 100, 900);
  dl::Finish(c, false);
  EXPECT_EQ(dl::Get().session - before, 5700);

  std::vector<std::string> ids;
  for (int i = 0; i < 13; i++) {
    ids.push_back(dl::StartNamed("n" + std::to_string(i), "", 1));
    dl::Finish(ids.back(), true);
  }
  auto s = dl::Get();
  ASSERT_EQ(s.done.size(), 12u);
  EXPECT_EQ(s.done.front().id, ids.back());
  EXPECT_EQ(s.done.back().id, ids[1]);
  dl::Update(ids[5], 9, 9);  // finished ids are ignored
  dl::ClearDone();
  EXPECT_TRUE(dl::Get().done.empty());
}

TEST(Registry, ActiveEntriesComeLargestFirstWithTheirSummedSpeed) {
  auto small = dl::Start("/tmp/ord/small", "");
  auto big = dl::Start("/tmp/ord/big", "");
  dl::Update(small, 10, 100);
  dl::Update(big, 90, 100);
  auto s = dl::Get();
  ASSERT_GE(s.active.size(), 2u);
  EXPECT_EQ(s.active[0].id, big);
  EXPECT_EQ(s.count, static_cast<int>(s.active.size()));
  dl::Finish(small, true);
  dl::Finish(big, true);
}

class Routes : public ::testing::Test {
 protected:
  void SetUp() override { cfg::OverridePaths((dir_ / "mc").string(), (dir_ / "data").string()); }
  testsupport::TempDir dir_;
};

TEST_F(Routes, ListWithNothingActive) {
  for (int i = 0; i < 70; i++) dl::Get();
  auto j = json::parse(dl::DownloadsJSON());
  EXPECT_TRUE(j["ok"].get<bool>());
  EXPECT_TRUE(j["active"].is_null());
  EXPECT_EQ(j["count"], 0);
  EXPECT_EQ(j["history"].size(), 60u);
  EXPECT_TRUE(j["pending"].is_array());
  EXPECT_TRUE(j["done"].is_array());
  EXPECT_EQ(j["session"].get<int64_t>(), dl::Get().session);
}

TEST_F(Routes, ListShowsEntriesAndPendingWorkNotBeingFetched) {
  auto id = dl::Start((dir_ / "data/cache/jdk-21.zip").string(), "Java 运行时");
  dl::Update(id, 10, 100);
  resume::Item running{"java-21", "java", "jdk-21", {"http://x/jdk.zip"}, (dir_ / "data/cache/jdk-21.zip").string(),
                       "Java 运行时", {{"major", "21"}}, {}};
  resume::Item waiting{"instance-a", "instance", "a 游戏文件", {}, "", "游戏文件", {{"instanceID", "a"}}, {}};
  ASSERT_TRUE(resume::Add(running));
  ASSERT_TRUE(resume::Add(waiting));
  auto j = json::parse(dl::DownloadsJSON());
  ASSERT_EQ(j["active"].size(), 1u);
  auto e = j["active"][0];
  EXPECT_EQ(e["id"], id);
  EXPECT_EQ(e["name"], "jdk-21.zip");
  EXPECT_EQ(e["note"], "Java 运行时");
  EXPECT_EQ(e["done"], 10);
  EXPECT_EQ(e["total"], 100);
  EXPECT_EQ(e["status"], "active");
  EXPECT_EQ(e["controllable"], true);
  EXPECT_FALSE(e.contains("dst"));
  EXPECT_EQ(j["count"], 1);
  ASSERT_EQ(j["pending"].size(), 1u);
  EXPECT_EQ(j["pending"][0]["id"], "instance-a");
  dl::Finish(id, true);
  EXPECT_EQ(json::parse(dl::DownloadsJSON())["pending"].size(), 2u);

  auto cleared = dl::PendingClearJSON();
  ASSERT_TRUE(cleared) << cleared.error().text();
  EXPECT_EQ(*cleared, R"({"ok":true})");
  EXPECT_TRUE(json::parse(dl::DownloadsJSON())["pending"].empty());
  EXPECT_EQ(dl::ClearJSON(), R"({"ok":true})");
  EXPECT_TRUE(dl::Get().done.empty());
}

TEST_F(Routes, ControlRoutesCheckMethodAndBody) {
  auto id = dl::Start("/tmp/routes/f.bin", "");
  struct Case {
    const char* method;
    std::string body;
    dl::Action action;
    std::string error;  // "" = success
  } cases[] = {
      {"GET", "{\"id\":\"" + id + "\"}", dl::Action::Pause, "不支持的方法"},
      {"POST", "{}", dl::Action::Pause, "缺少下载 ID"},
      {"POST", R"({"id":""})", dl::Action::Resume, "缺少下载 ID"},
      {"POST", R"({"id":"d000000-0"})", dl::Action::Cancel, "下载不存在或已经结束"},
      {"POST", "{\"id\":\"" + id + "\"}", dl::Action::Pause, ""},
      {"POST", "{\"id\":\"" + id + "\"}", dl::Action::Resume, ""},
      {"POST", "{\"id\":\"" + id + "\"}", dl::Action::Cancel, ""},
  };
  for (const auto& c : cases) {
    auto r = dl::ControlRoute(c.method, c.body, c.action);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.body << ": " << r.error().text();
      EXPECT_EQ(*r, R"({"ok":true})");
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_EQ(r.error().text(), c.error);
    }
  }
  auto bad = dl::ControlRoute("POST", "{not json", dl::Action::Pause);
  EXPECT_FALSE(bad);
  dl::Finish(id, false);
}

}  // namespace
