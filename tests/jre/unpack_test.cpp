// Unpacking Java archives: top folder stripped, modes and links kept,
// nothing written outside the target folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "archive_builder.h"
#include "jre/jre_internal.h"
#include "support/sandbox.h"

namespace {

namespace fs = std::filesystem;
using namespace jretest;
using jre::detail::UnpackStrip;
using testsupport::ReadAll;
using testsupport::TempDir;

unsigned ModeOf(const fs::path& p) {
  struct stat st{};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(UnpackStrip, StripsTheTopFolderAndKeepsModesAndLinks) {
  TempDir d;
  auto entries = JdkEntries("./jdk-21.0.5+11", "21.0.5");
  entries.push_back(F("./jdk-21.0.5+11/bin/tool", "x", 04755));  // set-id bits are dropped
  entries.push_back(L("./jdk-21.0.5+11/legal/java.base/LICENSE", "../../release"));
  entries.push_back(L("./jdk-21.0.5+11/lib/libjvm-link.so", "libjvm.so"));
  entries.push_back(H("./jdk-21.0.5+11/lib/libjvm-hard.so", "./jdk-21.0.5+11/lib/libjvm.so"));
  BuildTarGz(d / "a.tar.gz", entries);

  auto st = UnpackStrip(d / "a.tar.gz", d / "out");
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->files, 4);
  EXPECT_EQ(st->links, 3);
  EXPECT_EQ(st->refused, 0);
  EXPECT_TRUE(fs::is_regular_file(d / "out/bin/java"));
  EXPECT_EQ(ModeOf(d / "out/bin/java"), 0755u);
  EXPECT_EQ(ModeOf(d / "out/release"), 0644u);
  EXPECT_EQ(ModeOf(d / "out/bin/tool"), 0755u);
  EXPECT_TRUE(fs::is_symlink(d / "out/legal/java.base/LICENSE"));
  EXPECT_EQ(fs::read_symlink(d / "out/legal/java.base/LICENSE"), "../../release");
  EXPECT_EQ(ReadAll(d / "out/legal/java.base/LICENSE"), ReadAll(d / "out/release"));
  EXPECT_EQ(fs::hard_link_count(d / "out/lib/libjvm.so"), 2u);
  EXPECT_EQ(ReadAll(d / "out/lib/libjvm-hard.so").size(), 4096u);
  EXPECT_FALSE(fs::exists(d / "out/jdk-21.0.5+11"));

  // The unpacked runtime is recognised.
  auto rt = jre::detail::Finish(d / "out");
  ASSERT_TRUE(rt) << rt.error().text();
  EXPECT_EQ(rt->major, 21);
  EXPECT_EQ(rt->source, "velmora");
  EXPECT_EQ(rt->vendor, "Eclipse Adoptium");
}

TEST(UnpackStrip, AnArchiveWithoutOneTopFolderUnpacksUnchanged) {
  TempDir d;
  BuildTarGz(d / "a.tar.gz", {F("jdk/bin/java", "j", 0755), F("README", "top-level file")});
  auto st = UnpackStrip(d / "a.tar.gz", d / "out");
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_TRUE(fs::exists(d / "out/jdk/bin/java"));
  EXPECT_TRUE(fs::exists(d / "out/README"));
}

TEST(UnpackStrip, TopFolderEntryWithoutItsSlashStillStrips) {
  TempDir d;
  BuildTarGz(d / "a.tar.gz", {F("jdk/bin/java", "j", 0755), D("jdk")});
  ASSERT_TRUE(UnpackStrip(d / "a.tar.gz", d / "out"));
  EXPECT_TRUE(fs::exists(d / "out/bin/java"));
}

TEST(UnpackStrip, RefusesEverythingThatLeadsOutOfTheTarget) {
  TempDir d;
  fs::create_directories(d / "box");
  BuildTarGz(d / "a.tar.gz", {
                                 F("jdk/bin/java", "j", 0755),
                                 F("jdk/../../escape-dotdot", "x"),      // climbs out after the strip
                                 F("jdk//../out-sibling/file", "x"),     // into a sibling of the target
                                 F("/tmp/velmora-absolute-entry", "x"),  // absolute: no common top folder either
                                 L("jdk/lib/up", "../../../box"),         // a link pointing above the target
                                 L("jdk/lib/abs", "/etc"),                // an absolute link
                                 L("jdk/lib/mid", "x/../../.."),          // ".." hidden behind a name
                                 L("jdk/lib/here", "."),                  // safe link to its own folder ...
                                 F("jdk/lib/here/through", "x"),          // ... but no writes through it
                                 H("jdk/lib/hard", "/etc/passwd"),        // a hard link to an outside file
                             });
  fs::create_directories(d / "t");
  auto st = UnpackStrip(d / "a.tar.gz", d / "t/out");
  ASSERT_TRUE(st) << st.error().text();
  EXPECT_EQ(st->refused, 8);
  EXPECT_FALSE(fs::exists(d / "escape-dotdot"));
  EXPECT_FALSE(fs::exists(d / "t/escape-dotdot"));
  EXPECT_FALSE(fs::exists(d / "t/out-sibling"));
  EXPECT_FALSE(fs::exists("/tmp/velmora-absolute-entry"));
  EXPECT_FALSE(fs::exists(d / "t/out/jdk/lib/up"));
  EXPECT_FALSE(fs::exists(d / "t/out/jdk/lib/abs"));
  EXPECT_FALSE(fs::exists(d / "t/out/jdk/lib/mid"));
  EXPECT_FALSE(fs::exists(d / "t/out/jdk/lib/hard"));
  EXPECT_FALSE(fs::exists(d / "t/out/jdk/lib/through"));
  EXPECT_TRUE(fs::is_symlink(d / "t/out/jdk/lib/here"));
  EXPECT_TRUE(fs::exists(d / "t/out/jdk/bin/java"));  // the absolute entry broke the common prefix
}

TEST(UnpackStrip, ADamagedArchiveFailsInsteadOfUnpackingPart) {
  TempDir d;
  auto entries = JdkEntries("jdk", "17.0.2");
  entries.push_back(F("jdk/lib/modules", std::string(512 * 1024, 'm')));
  BuildTarGz(d / "a.tar.gz", entries);
  std::string whole = ReadAll(d / "a.tar.gz");
  testsupport::WriteAll(d / "cut.tar.gz", whole.substr(0, whole.size() / 2));
  testsupport::WriteAll(d / "junk.tar.gz", "this is not an archive at all");
  for (const char* name : {"cut.tar.gz", "junk.tar.gz", "missing.tar.gz"}) {
    auto st = UnpackStrip(d / name, d / "out");
    EXPECT_FALSE(st) << name;
  }
}

TEST(Finish, ExplainsAnArchiveWithoutJava) {
  TempDir d;
  fs::create_directories(d / "rt/bin");
  auto r = jre::detail::Finish(d / "rt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "解压后找不到 bin/java，压缩包结构异常");
  testsupport::WriteAll(d / "rt/bin/java", "#!/bin/sh\nexit 1\n");
  ::chmod((d / "rt/bin/java").c_str(), 0755);
  r = jre::detail::Finish(d / "rt");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "安装后无法读取 Java 版本");
}

}  // namespace
