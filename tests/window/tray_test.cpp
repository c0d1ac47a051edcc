// The tray icon as a desktop panel sees it over a private session bus: its
// tip and picture, the menu in its order, "显示主窗口" bringing a hidden
// window back, and the exit command ending the launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "desk.h"
#include "sni.h"
#include "xsession.h"

namespace {

using namespace wintest;
using testsupport::ReadAll;

TEST(Tray, MenuShowsTheHiddenWindowAndExits) {
  SKIP_WITHOUT_X(false);
  if (!xtest::SessionBus::Available()) GTEST_SKIP() << "dbus-daemon is not installed";
  xtest::SessionBus bus;
  ASSERT_TRUE(bus.ok());
  xtest::TrayHost host(bus.address());
  ASSERT_TRUE(host.ok());
  Desk desk(false, bus.address());
  ASSERT_TRUE(desk.ok());
  auto proc = desk.launch("app");
  ASSERT_FALSE(proc->waitBase().empty()) << proc->output();
  xtest::XClient x(desk.display());
  auto win = x.waitFor(kTitle, true, kAppear);
  ASSERT_NE(win, 0u) << proc->output();
  ASSERT_TRUE(host.waitItem(10000)) << "no tray icon registered\n" << proc->output();

  EXPECT_EQ(host.itemProperty("Title"), "柚岚启动器");
  std::string icon = host.itemProperty("IconName");
  EXPECT_EQ(ReadAll(icon).substr(0, 8), "\x89PNG\r\n\x1a\n") << "icon: " << icon;

  std::vector<std::string> labels;
  for (const auto& it : host.menu()) labels.push_back(it.type == "separator" ? "-" : it.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"显示主窗口", "开启悬浮窗", "本次关闭悬浮窗", "永久关闭悬浮窗", "-",
                                               "退出柚岚启动器"}));

  // With a tray host the window is hidden in the tray (this desktop has no
  // window manager that could minimise it), then back through the menu.
  setCloseAction(*proc, R"({"closeAction":"tray"})");
  x.requestClose(win);
  ASSERT_TRUE(x.waitUntil([&] { return !x.viewable(win); }, 5000)) << "the window was not hidden";
  EXPECT_FALSE(x.iconic(win));
  ASSERT_TRUE(host.click("显示主窗口"));
  EXPECT_TRUE(x.waitUntil([&] { return x.viewable(win); }, 5000)) << "显示主窗口 did not show the window";

  // "本次关闭悬浮窗" clears the mark and leaves the stored setting alone.
  ASSERT_TRUE(host.click("本次关闭悬浮窗"));
  EXPECT_TRUE(x.waitUntil(
      [&] {
        for (const auto& it : host.menu())
          if (it.label == "开启悬浮窗") return it.toggleState == 0;
        return false;
      },
      5000));
  EXPECT_EQ(ReadAll(proc->dataDir() / "config.json"), R"({"closeAction":"tray"})");

  ASSERT_TRUE(host.click("退出柚岚启动器"));
  EXPECT_EQ(proc->wait(10000), 0) << proc->output();
}

}  // namespace
