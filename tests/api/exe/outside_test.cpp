// A launcher a test starts without a map of the outside services of its own
// reaches none of them: the mirror probes of its start end refused on
// 127.0.0.1, whether or not the machine has a working line.
#include "exe.h"

namespace apiexe {
namespace {

TEST_F(ExeTest, TheStartsProbesAreRefusedOnThisMachine) {
  run();
  auto r = client->Get("/api/sources");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->status, 200) << r->body;
  auto results = json::parse(r->body).at("results");
  ASSERT_FALSE(results.empty()) << r->body;
  for (const auto& p : results) {
    EXPECT_FALSE(p.value("ok", true)) << p.dump();
    // The mirror without a published address stays unset; every other is
    // refused on this machine, never looked up.
    const std::string err = p.value("err", "");
    if (p.value("key", "") == "mcmirror") EXPECT_EQ(err, "未设置节点");
    else EXPECT_TRUE(err.starts_with("无法连接到 127.0.0.1")) << p.dump();
  }
  std::string log = testsupport::ReadAll(data() / "logs/launcher.log");
  EXPECT_NE(log.find("http://127.0.0.1:9/"), std::string::npos) << log;
  EXPECT_EQ(log.find("resolve"), std::string::npos) << log;
}

}  // namespace
}  // namespace apiexe
