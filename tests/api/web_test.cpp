// The interface file trees.
#include <cstdlib>

#include "fixture.h"

namespace apitest {
namespace {

TEST_F(ServerTest, FolderTreeStaysInsideItsFolder) {
  testsupport::WriteAll(tmp.path() / "secret.txt", "no");
  auto tree = api::DirWeb(web.string());
  auto f = tree->Open("assets/img/logo.png");
  ASSERT_TRUE(f);
  EXPECT_EQ(f->data, "\x89PNG\r\n\x1a\nlogo");
  EXPECT_EQ(f->type, "image/png");
  for (const char* name : {"../secret.txt", "/etc/passwd", "assets", "assets/", "missing.js", ""}) {
    EXPECT_FALSE(tree->Open(name)) << name;
  }
}

TEST_F(ServerTest, InterfaceFolderFromTheEnvironment) {
  const char* old = std::getenv("VELMORA_UI_DIR");
  std::string saved = old ? old : "";
  ::setenv("VELMORA_UI_DIR", web.c_str(), 1);
  auto tree = api::OpenWeb();
  ASSERT_TRUE(tree.ok());
  EXPECT_TRUE((*tree)->Open("float.html"));
  ::setenv("VELMORA_UI_DIR", (web / "index.html").c_str(), 1);
  EXPECT_FALSE(api::OpenWeb().ok());
  ::unsetenv("VELMORA_UI_DIR");
  auto embedded = api::OpenWeb();
  ASSERT_TRUE(embedded.ok());
  EXPECT_EQ(embedded->get(), api::EmbeddedWeb().get());
  if (old) ::setenv("VELMORA_UI_DIR", saved.c_str(), 1);
}

TEST(ContentType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.html", "text/html; charset=utf-8"}, {"app.js", "text/javascript; charset=utf-8"},
      {"app.css", "text/css; charset=utf-8"},     {"a/B.PNG", "image/png"},
      {"v.d/noext", "application/octet-stream"},  {"x.webp", "image/webp"},
  };
  for (auto& [name, want] : cases) EXPECT_EQ(api::ContentTypeFor(name), want) << name;
}

}  // namespace
}  // namespace apitest
