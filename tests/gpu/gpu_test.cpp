// The GPU preference store, its routes, the adapter list and the launch
// environment.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <thread>

#include "cfg/cfg.h"
#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using testsupport::TempDir;
using testsupport::WriteAll;

class GpuStore : public ::testing::Test {
 protected:
  TempDir d;
  cfg::Config config = cfg::Default();
  int saves = 0;
  gpu::ConfigAccess access{[this] { return config; },
                           [this](bool on) -> util::Status {
                             config.java.discreteGPU = on;
                             ++saves;
                             return {};
                           }};

  void SetUp() override { cfg::OverridePaths((d / "mc").string(), (d / "data").string()); }
  void AddRuntime(const std::string& path) {
    cfg::JavaRuntime rt;
    rt.path = path;
    config.java.runtimes.push_back(rt);
  }
  nlohmann::json Post(const std::string& body) {
    auto r = gpu::Route("POST", body, access);
    EXPECT_TRUE(r) << r.error().text();
    return r ? nlohmann::json::parse(*r) : nlohmann::json();
  }
};

TEST(ParsePreference, FindsThePieceAmongOthers) {
  struct Case {
    const char* data;
    std::optional<int> want;
  } cases[] = {
      {"GpuPreference=2;", 2},
      {"SwapEffectUpgradeEnable=1;GpuPreference=2;", 2},
      {"GpuPreference=1;Other=5;", 1},
      {" GpuPreference= 2 ;", 2},
      {"gpupreference=2;", std::nullopt},
      {"GpuPreference=x;GpuPreference=2;", 2},
      {"Other=2;", std::nullopt},
      {"", std::nullopt},
  };
  for (auto& c : cases) EXPECT_EQ(gpu::detail::ParsePreference(c.data), c.want) << c.data;
}

TEST(JavaExes, NormalisedDistinctInFirstSeenOrder) {
  EXPECT_EQ(gpu::JavaExes({" /opt/jdk/bin/java ", "", "/opt/jdk/bin/../bin/java", "/usr/lib/jvm/j17//bin/java",
                           "   ", "/opt/JDK/bin/java"}),
            (std::vector<std::string>{"/opt/jdk/bin/java", "/usr/lib/jvm/j17/bin/java", "/opt/JDK/bin/java"}));
}

TEST_F(GpuStore, SetGetRemoveOfOneExecutable) {
  const std::string exe = "/opt/jdk/bin/java";
  EXPECT_FALSE(gpu::GetPreference(exe));
  ASSERT_TRUE(gpu::SetPreference(exe, 2));
  EXPECT_EQ(gpu::GetPreference("/opt/jdk/./bin/java"), 2);  // the same file through another spelling
  EXPECT_TRUE(fs::exists(gpu::detail::StorePath()));
  ASSERT_TRUE(gpu::RemovePreference(exe));
  EXPECT_FALSE(gpu::GetPreference(exe));
  EXPECT_TRUE(gpu::RemovePreference(exe));  // nothing to remove is no failure
  EXPECT_TRUE(gpu::SetPreference("", 2));
}

TEST_F(GpuStore, ADamagedStoreReadsAsEmptyAndIsReplacedOnWrite) {
  WriteAll(gpu::detail::StorePath(), "{ not json");
  EXPECT_FALSE(gpu::GetPreference("/a/java"));
  ASSERT_TRUE(gpu::SetPreference("/a/java", 2));
  EXPECT_EQ(gpu::GetPreference("/a/java"), 2);
}

TEST_F(GpuStore, ConcurrentWritersLoseNothing) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([i] {
      for (int k = 0; k < 10; ++k) (void)gpu::SetPreference("/jdk" + std::to_string(i) + "/" + std::to_string(k), 2);
    });
  for (auto& t : threads) t.join();
  std::vector<std::string> all;
  for (int i = 0; i < 8; ++i)
    for (int k = 0; k < 10; ++k) all.push_back("/jdk" + std::to_string(i) + "/" + std::to_string(k));
  EXPECT_EQ(gpu::Registered(all), 80);
}

TEST_F(GpuStore, RouteEnablesAndDisablesEveryKnownJava) {
  AddRuntime("/usr/lib/jvm/a/bin/java");
  AddRuntime("/usr/lib/jvm/a/bin/../bin/java");  // the same executable
  AddRuntime("");
  config.java.defaultPath = "/opt/custom/bin/java";

  auto j = nlohmann::json::parse(*gpu::Route("GET", "", access));
  EXPECT_EQ(j["supported"], true);
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(j["javaTotal"], 2);
  EXPECT_EQ(j["registered"], 0);
  EXPECT_TRUE(j["gpus"].is_array());
  EXPECT_FALSE(j.contains("note"));
  EXPECT_FALSE(j.contains("ok"));

  j = Post(R"({"enabled":true})");
  EXPECT_EQ(j["enabled"], true);
  EXPECT_EQ(j["registered"], 2);
  EXPECT_EQ(j["note"], "已为 2 个 Java 登记「高性能」显卡，下次启动游戏生效");
  EXPECT_EQ(saves, 1);

  j = Post(R"({"enabled":false})");
  EXPECT_EQ(j["enabled"], false);
  EXPECT_EQ(j["registered"], 0);
  EXPECT_EQ(j["note"], "已还原 2 个 Java 的显卡设置（交回系统决定）");
  // Disabling again: nothing is stored, every executable still counts as done.
  EXPECT_EQ(Post(R"({"enabled":false})")["note"], "已还原 2 个 Java 的显卡设置（交回系统决定）");
  EXPECT_EQ(saves, 3);
}

TEST_F(GpuStore, RouteWithoutAChangeOrWithABadBody) {
  AddRuntime("/a/bin/java");
  auto j = Post("{}");
  EXPECT_FALSE(j.contains("note"));
  EXPECT_EQ(saves, 0);
  EXPECT_EQ(gpu::Registered({"/a/bin/java"}), 0);
  for (const char* bad : {"", "{", R"({"enabled":"yes"})", "[true]"}) {
    auto r = gpu::Route("POST", bad, access);
    EXPECT_FALSE(r) << bad;
  }
  EXPECT_EQ(saves, 0);
}

TEST_F(GpuStore, StoreFailuresAreCountedInTheNote) {
  AddRuntime("/a/bin/java");
  AddRuntime("/b/bin/java");
  // The store's folder cannot be made: a plain file stands in its place.
  fs::create_directories(d / "data");
  WriteAll(d / "data/state", "not a folder");
  auto j = Post(R"({"enabled":true})");
  EXPECT_EQ(j["note"], "有 2 个 Java 没登记成功，请确认数据目录可以写入后再开一次");
  EXPECT_EQ(j["enabled"], true);  // the setting is stored whatever the outcome
  EXPECT_EQ(saves, 1);
}

TEST(RelaunchRoute, OnlyPostAsksAndIsRefused) {
  auto get = gpu::RelaunchRoute("GET");
  ASSERT_TRUE(get);
  EXPECT_EQ(nlohmann::json::parse(*get)["ok"], true);
  auto post = gpu::RelaunchRoute("POST");
  ASSERT_FALSE(post);
  EXPECT_NE(post.error().text().find("Linux"), std::string::npos);
}

TEST_F(GpuStore, LaunchEnvironmentFollowsTheSettingAndTheStore) {
  const std::string exe = "/opt/jdk/bin/java";
  EXPECT_TRUE(gpu::LaunchEnv(exe, false).empty());

  auto env = gpu::LaunchEnv(exe, true);
  EXPECT_EQ(env["DRI_PRIME"], "1");
  EXPECT_EQ(gpu::GetPreference(exe), 2);  // the launch marks its Java

  // A Java marked earlier keeps its preference while the setting is off.
  EXPECT_EQ(gpu::LaunchEnv(exe, false)["DRI_PRIME"], "1");
  ASSERT_TRUE(gpu::RemovePreference(exe));
  EXPECT_TRUE(gpu::LaunchEnv(exe, false).empty());
}

TEST(OffloadEnv, NvidiaVariablesOnlyWithItsDriverLoaded) {
  TempDir d;
  EXPECT_FALSE(gpu::detail::NvidiaLoaded(d.path().string()));
  auto plain = gpu::detail::OffloadEnvFor(false);
  EXPECT_EQ(plain, (std::map<std::string, std::string>{{"DRI_PRIME", "1"}}));

  for (const char* marker : {"proc/driver/nvidia/version", "sys/module/nvidia"}) {
    TempDir r;
    fs::create_directories((r / marker).parent_path());
    if (std::string(marker).find("version") != std::string::npos) WriteAll(r / marker, "NVRM version: 550");
    else fs::create_directories(r / marker);
    EXPECT_TRUE(gpu::detail::NvidiaLoaded(r.path().string())) << marker;
  }
  auto nv = gpu::detail::OffloadEnvFor(true);
  EXPECT_EQ(nv["DRI_PRIME"], "1");
  EXPECT_EQ(nv["__NV_PRIME_RENDER_OFFLOAD"], "1");
  EXPECT_EQ(nv["__GLX_VENDOR_LIBRARY_NAME"], "nvidia");
}

TEST(Adapters, LspciDisplayDevicesOnly) {
  const char* out =
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"Xeon E3-1200 v6/7th Gen Core Processor Host Bridge/DRAM "
      "Registers\" -r02 \"Lenovo\" \"Device 224b\"\n"
      "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"UHD Graphics 620\" -r07 \"Lenovo\" \"Device 224b\"\n"
      "01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GP108M [GeForce MX150]\" -ra1 \"Lenovo\" \"Device 224b\"\n"
      "02:00.0 \"Display controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Lexa\" \"\" \"\"\n";
  EXPECT_EQ(gpu::detail::ParseLspci(out),
            (std::vector<std::string>{"Intel Corporation UHD Graphics 620", "NVIDIA Corporation GP108M [GeForce MX150]",
                                      "Advanced Micro Devices, Inc. [AMD/ATI] Lexa"}));
  EXPECT_TRUE(gpu::detail::ParseLspci("").empty());
}

TEST(Adapters, SysfsDisplayClassDevices) {
  TempDir d;
  auto dev = [&](const std::string& slot, const std::string& cls, const std::string& vendor, const std::string& device) {
    fs::path p = d / "bus/pci/devices" / slot;
    fs::create_directories(p);
    WriteAll(p / "class", cls + "\n");
    WriteAll(p / "vendor", vendor + "\n");
    WriteAll(p / "device", device + "\n");
  };
  dev("0000:01:00.0", "0x030200", "0x10de", "0x1d10");
  dev("0000:00:02.0", "0x030000", "0x8086", "0x5917");
  dev("0000:00:1f.3", "0x040300", "0x8086", "0x9d71");  // audio
  EXPECT_EQ(gpu::detail::SysfsAdapters(d.path().string()),
            (std::vector<std::string>{"Intel [8086:5917]", "NVIDIA [10de:1d10]"}));
  EXPECT_TRUE(gpu::detail::SysfsAdapters((d / "none").string()).empty());
  EXPECT_EQ(gpu::detail::Distinct({"A", "", " a ", "B"}), (std::vector<std::string>{"A", "B"}));
}

}  // namespace
