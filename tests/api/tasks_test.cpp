// Background tasks: numbering, progress, finishing, the status route, the sweep.
#include <future>
#include <set>

#include "fixture.h"

namespace apitest {
namespace {

class TasksTest : public ServerTest {
 protected:
  json status(const std::string& id) { return body(client->Get(("/api/tasks/" + id).c_str())); }

  // Polls until the task is finished (or gone), as the interface does.
  json waitFinished(const std::string& id) {
    for (int i = 0; i < 500; ++i) {
      json j = status(id);
      if (j.value("finished", false) || j.value("missing", false)) return j;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return json();
  }
};

TEST_F(TasksTest, IdsCountUpWhateverTheKind) {
  start();
  EXPECT_EQ(server->newTask("create")->ID, "t1");
  EXPECT_EQ(server->newTask("java")->ID, "t2");
  EXPECT_EQ(server->newTask("create")->ID, "t3");
}

TEST_F(TasksTest, ConcurrentTasksGetDistinctIds) {
  start();
  std::vector<std::future<std::string>> made;
  for (int i = 0; i < 16; ++i)
    made.push_back(std::async(std::launch::async, [&] { return server->newTask("install")->ID; }));
  std::set<std::string> ids;
  for (auto& f : made) ids.insert(f.get());
  EXPECT_EQ(ids.size(), 16u);
}

TEST_F(TasksTest, StatusReportsProgressWithoutKind) {
  start();
  auto t = server->newTask("launch");
  t->update("下载资源文件", 3, 10);
  json j = status(t->ID);
  EXPECT_EQ(j, json({{"ok", true},
                     {"id", "t1"},
                     {"stage", "下载资源文件"},
                     {"done", 3},
                     {"total", 10},
                     {"text", ""},
                     {"error", ""},
                     {"finished", false},
                     {"result", nullptr},
                     {"cancellable", false}}));
}

TEST_F(TasksTest, UnknownIdsAnswerMissing) {
  start();
  (void)server->newTask("create");
  for (const char* id : {"", "t99", "x", "t1/extra"}) {
    EXPECT_EQ(status(id), json({{"ok", true}, {"missing", true}})) << id;
  }
}

TEST_F(TasksTest, WorkersFinishWithResultErrorOrThrownException) {
  start();
  struct Case {
    std::function<util::Status(api::Task&)> work;
    std::string wantError;
    json wantResult;
  };
  std::vector<Case> cases = {
      {[](api::Task&) { return util::Status(); }, "", nullptr},
      {[](api::Task& t) {
         t.succeed(json{{"missing", 2}});
         return util::Status();
       },
       "", json{{"missing", 2}}},
      {[](api::Task&) { return util::Status(util::Error("下载失败: 超时")); }, "下载失败: 超时", nullptr},
      {[](api::Task& t) {
         t.fail("校验失败", json{{"bad", 1}});
         return util::Status();
       },
       "校验失败", json{{"bad", 1}}},
      {[](api::Task&) -> util::Status { throw std::runtime_error("崩溃了"); }, "崩溃了", nullptr},
  };
  for (auto& c : cases) {
    auto t = server->startTask("verify", c.work);
    json j = waitFinished(t->ID);
    EXPECT_EQ(j["finished"], true) << t->ID;
    EXPECT_EQ(j["error"], c.wantError) << t->ID;
    EXPECT_EQ(j["result"], c.wantResult) << t->ID;
  }
}

TEST_F(TasksTest, ATaskFinishesOnlyOnce) {
  start();
  auto t = server->newTask("install");
  t->fail("第一次");
  t->succeed(json{{"late", true}});
  json j = status(t->ID);
  EXPECT_EQ(j["error"], "第一次");
  EXPECT_TRUE(j["result"].is_null());
}

TEST_F(TasksTest, FinishedTasksLeaveAtTheirNextPeriodMark) {
  start(cfg::Default(), [](api::Server& s) { s.setTaskSweepPeriod(std::chrono::milliseconds(1000)); });
  auto done = server->newTask("create");
  auto running = server->newTask("java");
  done->succeed();
  // Well inside the first period both are still readable in full.
  EXPECT_EQ(status(done->ID)["finished"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  EXPECT_EQ(status(done->ID), json({{"ok", true}, {"missing", true}}));
  // The unfinished one survives its marks and leaves at the first one after it finished.
  EXPECT_EQ(status(running->ID)["finished"], false);
  running->succeed();
  EXPECT_EQ(status(running->ID)["finished"], true);
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  EXPECT_EQ(status(running->ID)["missing"], true);
}

}  // namespace
}  // namespace apitest
