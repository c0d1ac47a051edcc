// Resource files of an instance: listing, mod metadata, toggling, trash,
// replacing, writing under safe names, and the loader switch's mod actions.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "fixture.h"
#include "inst/inst.h"

namespace insttest {
namespace {

using testsupport::ReadAll;
using testsupport::WriteAll;

class Resources : public Folders {
 protected:
  void SetUp() override {
    Folders::SetUp();
    saved("X", "1.20.1");
  }
  fs::path in(const std::string& rel) const { return dir("X") / rel; }
};

const std::regex kTrashName(R"(\d{8}-\d{6}_(.+))");

TEST_F(Resources, ListingOrderNamesAndFilters) {
  WriteZip(in("mods/b.jar"), {{"x", "1"}});
  WriteZip(in("mods/A.jar"), {{"x", "1"}});
  WriteAll(in("mods/Sodium.JAR"), "not a zip");
  WriteAll(in("mods/sodium.jar.disabled"), "old");
  WriteAll(in("mods/notes.txt"), "not a mod");
  fs::create_directories(in("mods/folder.jar"));
  WriteAll(in("resourcepacks/Faithful.zip"), std::string(7, 'r'));
  WriteAll(in("resourcepacks/readme.txt"), "not a pack");
  WriteAll(in("shaderpacks/BSL.ZIP.DISABLED"), "s");
  WriteAll(in("datapacks/dp.zip"), "d");
  WriteAll(in("saves/World B/level.dat"), std::string(10, 'l'));
  WriteAll(in("saves/World B/region/r.0.0.mca"), std::string(90, 'm'));
  WriteAll(in("saves/Alpha/level.dat"), "1");
  fs::create_directories(in("saves/empty"));
  WriteAll(in("saves/loose.txt"), "x");

  auto list = inst::ListResources("X");
  struct Want {
    const char *file, *name, *kind;
    bool enabled;
  } want[] = {
      {"dp.zip", "dp", "datapack", true},
      {"A.jar", "A", "mod", true},
      {"b.jar", "b", "mod", true},
      {"sodium.jar.disabled", "sodium", "mod", false},
      {"Sodium.JAR", "Sodium.JAR", "mod", true},  // the upper-case extension stays in the name
      {"Faithful.zip", "Faithful", "resourcepack", true},
      {"BSL.ZIP.DISABLED", "BSL.ZIP", "shaderpack", false},
      {"Alpha", "Alpha", "save", true},
      {"World B", "World B", "save", true},
  };
  ASSERT_EQ(list.size(), std::size(want));
  for (size_t i = 0; i < list.size(); ++i) {
    SCOPED_TRACE(want[i].file);
    EXPECT_EQ(list[i].file, want[i].file);
    EXPECT_EQ(list[i].name, want[i].name);
    EXPECT_EQ(list[i].kind, want[i].kind);
    EXPECT_EQ(list[i].enabled, want[i].enabled);
    EXPECT_GT(list[i].modTime, 1600000000);
  }
  EXPECT_EQ(list[5].size, 7);
  EXPECT_EQ(list[8].size, 100);  // every file under the save

  EXPECT_TRUE(inst::ListResources("nobody").empty());
  EXPECT_TRUE(inst::ListResources("..").empty());
}

TEST_F(Resources, ModMetadataFromTheJar) {
  const std::string fabric = R"({"schemaVersion":1,"id":"sodium","version":"0.5.3","name":"Sodium"})";
  const std::string toml = "modLoader=\"javafml\"\n[[mods]]\n  modId = \"create\"\n  version=\"0.5.1\"\n"
                           "displayName = \"Create\"\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> entries;
    const char *id, *version, *title;
  } cases[] = {
      {"fabric-wins.jar", {{"fabric.mod.json", fabric}, {"META-INF/mods.toml", toml}}, "sodium", "0.5.3", "Sodium"},
      {"fabric-broken.jar", {{"fabric.mod.json", "{oops"}, {"META-INF/mods.toml", toml}}, "create", "0.5.1", "Create"},
      {"fabric-wrong-type.jar", {{"fabric.mod.json", R"({"id":"x","version":5})"}, {"META-INF/mods.toml", toml}},
       "create", "0.5.1", "Create"},
      {"fabric-partial.jar", {{"fabric.mod.json", R"({"ID":"lithium"})"}}, "lithium", "", ""},
      {"single-quotes.jar", {{"META-INF/mods.toml", "modId='jei'\nversion=\"15.2\"\n"}}, "", "15.2", ""},
      {"neoforge.jar", {{"META-INF/neoforge.mods.toml", "[[mods]]\nmodId=\"neo\"\ndisplayName=\"Neo\"\n"}}, "neo", "",
       "Neo"},
      {"forge-first.jar",
       {{"META-INF/mods.toml", "license=\"MIT\"\n"}, {"META-INF/neoforge.mods.toml", "modId=\"neo\"\n"}}, "", "", ""},
      {"nested.jar", {{"sub/fabric.mod.json", fabric}}, "", "", ""},
      {"unclosed.jar", {{"META-INF/mods.toml", "modId=\"" + std::string(200000, 'z')}}, "", "", ""},
  };
  for (auto& c : cases) WriteZip(in(std::string("mods/") + c.name), c.entries);
  WriteAll(in("mods/plain.jar"), "PK but not really");
  WriteZip(in("mods/off.jar.disabled"), {{"fabric.mod.json", fabric}});

  std::map<std::string, inst::Resource> byFile;
  for (auto& r : inst::ListResources("X")) byFile[r.file] = r;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(byFile.count(c.name));
    EXPECT_EQ(byFile[c.name].modID, c.id);
    EXPECT_EQ(byFile[c.name].version, c.version);
    EXPECT_EQ(byFile[c.name].title, c.title);
  }
  EXPECT_EQ(byFile["plain.jar"].modID, "");
  EXPECT_EQ(byFile["off.jar.disabled"].modID, "sodium");
}

TEST_F(Resources, Toggle) {
  WriteAll(in("mods/a.jar"), "a");
  WriteAll(in("saves/w/level.dat"), "x");

  auto off = inst::ToggleResource("X", "a.jar");
  ASSERT_TRUE(off.ok()) << off.error().text();
  EXPECT_EQ(*off, "a.jar.disabled");
  EXPECT_TRUE(fs::exists(in("mods/a.jar.disabled")));
  auto on = inst::ToggleResource("X", "a.jar.disabled");
  ASSERT_TRUE(on.ok());
  EXPECT_EQ(*on, "a.jar");

  struct Case {
    const char *file, *err;
  } bad[] = {
      {"w", "存档是目录，不支持启用/停用"},
      {"../mods/a.jar", "非法文件名"},
      {"a\\b.jar", "非法文件名"},
      {"..", "非法文件名"},
      {"", "非法文件名"},
      {"gone.jar", "找不到资源文件 gone.jar"},
  };
  for (auto& c : bad) {
    auto r = inst::ToggleResource("X", c.file);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().text(), c.err);
  }
}

TEST_F(Resources, EnablingBesideAnEnabledCopyKeepsBoth) {
  WriteAll(in("mods/a.jar"), "new");
  WriteAll(in("mods/a.jar.disabled"), "old");
  EXPECT_FALSE(inst::ToggleResource("X", "a.jar.disabled").ok());
  EXPECT_EQ(ReadAll(in("mods/a.jar")), "new");
  EXPECT_EQ(ReadAll(in("mods/a.jar.disabled")), "old");
}

TEST_F(Resources, DeleteMovesIntoTheTrashUnderStampedNames) {
  WriteAll(in("mods/a.jar"), "first");
  WriteAll(in("saves/World/level.dat"), "x");
  ASSERT_TRUE(inst::DeleteResource("X", "a.jar").ok());
  WriteAll(in("mods/a.jar"), "second");
  ASSERT_TRUE(inst::DeleteResource("X", "a.jar").ok());  // very likely within the same second
  ASSERT_TRUE(inst::DeleteResource("X", "World").ok());
  EXPECT_FALSE(fs::exists(in("mods/a.jar")));
  EXPECT_FALSE(fs::exists(in("saves/World")));

  auto names = Names(trash() / "X");
  ASSERT_EQ(names.size(), 3u);
  std::vector<std::string> contents;
  for (auto& n : names) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(n, m, std::regex(R"(\d{8}-\d{6}(-\d+)?_(.+))"))) << n;
    if (m[2] == "a.jar") contents.push_back(ReadAll(trash() / "X" / n));
    else EXPECT_TRUE(fs::exists(trash() / "X" / n / "level.dat"));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
  // The first deletion of a name gets the plain form.
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) {
    std::smatch m;
    return std::regex_match(n, m, kTrashName) && m[1] == "a.jar";
  }));

  EXPECT_EQ(inst::DeleteResource("X", "a.jar").error().text(), "找不到资源文件 a.jar");
}

TEST_F(Resources, Replace) {
  WriteAll(in("mods/lib-1.0.jar"), "v1");
  WriteAll(tmp_.path() / "dl/lib-2.0.jar", "v2");

  auto kept = inst::ReplaceResource("X", "lib-1.0.jar", (tmp_.path() / "dl/lib-2.0.jar").string(), true);
  ASSERT_TRUE(kept.ok()) << kept.error().text();
  EXPECT_EQ(*kept, "lib-1.0.jar");
  EXPECT_EQ(ReadAll(in("mods/lib-1.0.jar")), "v2");
  auto trashed = Names(trash() / "X");
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_TRUE(std::regex_match(trashed[0], kTrashName));
  EXPECT_EQ(ReadAll(trash() / "X" / trashed[0]), "v1");

  WriteAll(tmp_.path() / "dl/lib-3.0.jar", "v3");
  auto renamed = inst::ReplaceResource("X", "lib-1.0.jar", (tmp_.path() / "dl/lib-3.0.jar").string(), false);
  ASSERT_TRUE(renamed.ok());
  EXPECT_EQ(*renamed, "lib-3.0.jar");
  EXPECT_FALSE(fs::exists(in("mods/lib-1.0.jar")));
  EXPECT_EQ(ReadAll(in("mods/lib-3.0.jar")), "v3");
  EXPECT_EQ(Names(trash() / "X").size(), 2u);

  EXPECT_FALSE(inst::ReplaceResource("X", "lib-3.0.jar", (tmp_.path() / "missing.jar").string(), true).ok());
  EXPECT_EQ(ReadAll(in("mods/lib-3.0.jar")), "v3");
}

// Every file a replacement or a new resource displaces goes to the trash:
// the resource replaced, another one that bears the new name, and an
// existing file of a written name.
TEST_F(Resources, NothingDisplacedIsLostWithoutATrashCopy) {
  WriteAll(in("mods/a.jar"), "A");
  WriteAll(in("mods/b.jar"), "B");
  WriteAll(tmp_.path() / "up/b.jar", "NEW");
  auto r = inst::ReplaceResource("X", "a.jar", (tmp_.path() / "up/b.jar").string(), false);
  ASSERT_TRUE(r.ok()) << r.error().text();
  EXPECT_EQ(*r, "b.jar");
  EXPECT_FALSE(fs::exists(in("mods/a.jar")));
  EXPECT_EQ(ReadAll(in("mods/b.jar")), "NEW");
  ASSERT_TRUE(inst::WriteResource("X", "mod", "b.jar", "NEWER").ok());
  EXPECT_EQ(ReadAll(in("mods/b.jar")), "NEWER");

  std::vector<std::string> trashed;
  for (auto& n : Names(trash() / "X")) trashed.push_back(ReadAll(trash() / "X" / n));
  std::sort(trashed.begin(), trashed.end());
  EXPECT_EQ(trashed, (std::vector<std::string>{"A", "B", "NEW"}));
  // No staging copy is left beside the resources.
  EXPECT_EQ(Names(in("mods")), std::vector<std::string>{"b.jar"});
  // A save folder is not replaced by a file.
  WriteAll(in("saves/W/level.dat"), "w");
  EXPECT_FALSE(inst::ReplaceResource("X", "W", (tmp_.path() / "up/b.jar").string(), true).ok());
  EXPECT_EQ(ReadAll(in("saves/W/level.dat")), "w");
}

// A link planted in a resource folder that leads out of it is a missing
// resource: nothing outside the instance is renamed or moved to the trash.
TEST_F(Resources, PlantedLinksOutOfTheFolderAreMissing) {
  WriteAll(tmp_.path() / "outside/keep.jar", "outside");
  WriteAll(tmp_.path() / "outside/World/level.dat", "w");
  fs::create_directories(in("mods"));
  fs::create_directories(in("saves"));
  fs::create_symlink(tmp_.path() / "outside/keep.jar", in("mods/evil.jar"));
  fs::create_directory_symlink(tmp_.path() / "outside/World", in("saves/Far"));
  // A link inside the folder is an ordinary resource.
  WriteAll(in("mods/real.jar"), "real");
  fs::create_symlink("real.jar", in("mods/alias.jar"));

  for (const char* f : {"evil.jar", "Far"}) {
    EXPECT_EQ(inst::ToggleResource("X", f).error().text(), std::string("找不到资源文件 ") + f);
    EXPECT_EQ(inst::DeleteResource("X", f).error().text(), std::string("找不到资源文件 ") + f);
  }
  WriteAll(tmp_.path() / "up/new.jar", "new");
  EXPECT_FALSE(inst::ReplaceResource("X", "evil.jar", (tmp_.path() / "up/new.jar").string(), true).ok());
  EXPECT_EQ(ReadAll(tmp_.path() / "outside/keep.jar"), "outside");
  EXPECT_TRUE(fs::is_symlink(in("mods/evil.jar")));
  EXPECT_TRUE(fs::exists(tmp_.path() / "outside/World/level.dat"));
  EXPECT_FALSE(fs::exists(trash()));
  EXPECT_EQ(*inst::ToggleResource("X", "alias.jar"), "alias.jar.disabled");
}

TEST_F(Resources, WriteUsesTheKindFolderAndASafeName) {
  struct Case {
    std::string kind, name, wantPath;
  } cases[] = {
      {"shaderpack", "BSL.zip", "shaderpacks/BSL.zip"},
      {"resourcepack", "pack.zip", "resourcepacks/pack.zip"},
      {"datapack", "dp.zip", "datapacks/dp.zip"},
      {"mod", "my mod.jar", "mods/my mod.jar"},
      {"save", "w.jar", "mods/w.jar"},
      {"weird", "w2.jar", "mods/w2.jar"},
      {"mod", "..\\evil:name?.jar", "mods/evil_name_.jar"},
      {"mod", "../../../etc/passwd", "mods/passwd"},
      {"mod", "  trailing. . ", "mods/trailing"},
      {"mod", "..", "mods/resource"},
      {"mod", "dir/", "mods/dir"},
      {"mod", "///", "mods/resource"},
      {"mod", ".jar", "mods/resource.jar"},
      {"mod", "name .with space", "mods/name .with space"},   // a space: no extension
      {"mod", "name. .verylongext15", "mods/name. .verylongext15"},  // over 12 bytes: no extension
      {"mod", "name. .zip", "mods/name.zip"},
      {"mod", std::string(120, 'c') + ".verylongext15", "mods/" + std::string(100, 'c')},
      {"mod", std::string(120, 'b') + ".jar", "mods/" + std::string(100, 'b') + ".jar"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = inst::WriteResource("X", c.kind, c.name, "data");
    ASSERT_TRUE(r.ok()) << r.error().text();
    EXPECT_EQ(*r, fs::path(c.wantPath).filename().string());
    EXPECT_EQ(ReadAll(in(c.wantPath)), "data");
  }
  // Nothing outside the instance folder was written.
  EXPECT_FALSE(fs::exists(mc_ / "etc"));

  WriteAll(tmp_.path() / "src.zip", "from file");
  auto f = inst::WriteResourceFile("X", "resourcepack", "Copied.zip", (tmp_.path() / "src.zip").string());
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(ReadAll(in("resourcepacks/Copied.zip")), "from file");
  EXPECT_FALSE(inst::WriteResourceFile("X", "mod", "m.jar", (tmp_.path() / "none").string()).ok());
  EXPECT_FALSE(fs::exists(in("mods/m.jar")));
  EXPECT_FALSE(inst::WriteResource("..", "mod", "m.jar", "x").ok());
}

TEST_F(Resources, WritingDropsTheCachedSize) {
  WriteAll(in("mods/a.jar"), std::string(10, 'a'));
  EXPECT_EQ(inst::Get("X")->totalSize, 10);
  ASSERT_TRUE(inst::WriteResource("X", "mod", "b.jar", std::string(5, 'b')).ok());
  EXPECT_EQ(inst::Get("X")->totalSize, 15);
  ASSERT_TRUE(inst::DeleteResource("X", "a.jar").ok());
  EXPECT_EQ(inst::Get("X")->totalSize, 5);
}

TEST_F(Resources, DisableMods) {
  auto none = inst::DisableMods("X");
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.error);

  for (auto f : {"a.jar", "b.JAR", "c.jar", "d.jar.disabled", "readme.txt"}) WriteAll(in(std::string("mods/") + f), f);
  WriteAll(in("mods/c.jar.disabled"), "older c");
  fs::create_directories(in("mods/sub.jar"));
  auto r = inst::DisableMods("X");
  EXPECT_EQ(r.count, 3);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(Names(in("mods")), (std::vector<std::string>{"a.jar.disabled", "b.JAR.disabled", "c.jar.disabled",
                                                        "d.jar.disabled", "readme.txt", "sub.jar"}));
  // The older disabled copy was not overwritten: it is in the trash.
  EXPECT_EQ(ReadAll(in("mods/c.jar.disabled")), "c.jar");
  auto trashed = Names(trash() / "X");
  ASSERT_EQ(trashed.size(), 1u);
  EXPECT_EQ(ReadAll(trash() / "X" / trashed[0]), "older c");
}

TEST_F(Resources, ClearModsMovesEveryFileIntoOneTrashFolder) {
  auto none = inst::ClearMods("X");
  EXPECT_EQ(none.count, 0);
  EXPECT_FALSE(none.error);
  EXPECT_FALSE(fs::exists(trash()));

  for (auto f : {"a.jar", "b.jar.disabled", "notes.txt"}) WriteAll(in(std::string("mods/") + f), f);
  WriteAll(in("mods/config/x.toml"), "x");
  auto r = inst::ClearMods("X");
  EXPECT_EQ(r.count, 3);
  EXPECT_FALSE(r.error);
  EXPECT_EQ(Names(in("mods")), std::vector<std::string>{"config"});
  auto folders = Names(trash());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(std::regex_match(folders[0], std::regex(R"(X-mods-\d{8}-\d{6})"))) << folders[0];
  EXPECT_EQ(Names(trash() / folders[0]), (std::vector<std::string>{"a.jar", "b.jar.disabled", "notes.txt"}));

  // A second clear within the same second gets a folder of its own.
  WriteAll(in("mods/a.jar"), "again");
  ASSERT_EQ(inst::ClearMods("X").count, 1);
  EXPECT_EQ(Names(trash()).size(), 2u);
}

}  // namespace
}  // namespace insttest
