// Route matching on the request path alone.
#include <gtest/gtest.h>

#include "api/http.h"

namespace {

const std::vector<std::string> kPatterns = {
    "/api/tasks/", "/api/instances", "/api/instances/", "/api/credits", "/api/credits/license",
    "/api/resources/project/", "/api/resources/", "/api/log",
};

struct MatchCase {
  const char* path;
  const char* query;
  const char* wantPattern;  // nullptr: the "/" fallback
  const char* wantRedirect;
};

class RouteMatchTest : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RouteMatchTest, Matches) {
  const auto& c = GetParam();
  api::Router r(kPatterns);
  auto m = r.match(c.path, c.query);
  if (c.wantRedirect) {
    EXPECT_EQ(m.redirect, c.wantRedirect) << c.path;
    return;
  }
  EXPECT_EQ(m.redirect, "") << c.path;
  if (!c.wantPattern) {
    EXPECT_EQ(m.index, -1) << c.path;
  } else {
    ASSERT_GE(m.index, 0) << c.path;
    EXPECT_EQ(kPatterns[static_cast<size_t>(m.index)], c.wantPattern) << c.path;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, RouteMatchTest,
    ::testing::Values(
        // exact patterns match only themselves
        MatchCase{"/api/log", "", "/api/log", nullptr}, MatchCase{"/api/log/x", "", nullptr, nullptr},
        MatchCase{"/api/credits/license", "key=a", "/api/credits/license", nullptr},
        MatchCase{"/api/credits/other", "", nullptr, nullptr},
        // a pattern with a trailing slash matches its whole subtree
        MatchCase{"/api/tasks/t1", "", "/api/tasks/", nullptr}, MatchCase{"/api/tasks/", "", "/api/tasks/", nullptr},
        MatchCase{"/api/tasks/a/b", "", "/api/tasks/", nullptr},
        // the exact pattern wins over the subtree of the same name
        MatchCase{"/api/instances", "", "/api/instances", nullptr},
        MatchCase{"/api/instances/abc/launch", "", "/api/instances/", nullptr},
        // the longest subtree wins
        MatchCase{"/api/resources/project/xyz", "", "/api/resources/project/", nullptr},
        MatchCase{"/api/resources/search", "", "/api/resources/", nullptr},
        // everything else falls to "/"
        MatchCase{"/", "", nullptr, nullptr}, MatchCase{"/api/nothing", "", nullptr, nullptr},
        MatchCase{"/settings", "", nullptr, nullptr},
        // a subtree named without its slash is redirected, the query kept
        MatchCase{"/api/tasks", "", nullptr, "/api/tasks/"},
        MatchCase{"/api/tasks", "a=1", nullptr, "/api/tasks/?a=1"},
        MatchCase{"/api/resources/project", "", nullptr, "/api/resources/project/"},
        // unclean paths are redirected to their cleaned form
        MatchCase{"/api//log", "", nullptr, "/api/log"}, MatchCase{"/api/./log", "", nullptr, "/api/log"},
        MatchCase{"/api/x/../log", "v=2", nullptr, "/api/log?v=2"},
        MatchCase{"/../../etc/passwd", "", nullptr, "/etc/passwd"},
        MatchCase{"/a b", "", nullptr, nullptr}));

TEST(RouteMatch, RedirectTargetsAreEscaped) {
  api::Router r(kPatterns);
  EXPECT_EQ(r.match("/x//a b", "").redirect, "/x/a%20b");
}

TEST(CleanRequestPath, Table) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "/"},           {"/", "/"},          {"//", "/"},           {"/a/", "/a/"},     {"/a//b", "/a/b"},
      {"/a/./b/", "/a/b/"}, {"/a/b/..", "/a"},  {"/a/b/../", "/a/"},    {"/..", "/"},      {"/a/.", "/a"},
      {"a/b", "/a/b"},      {"/a/..b", "/a/..b"},
  };
  for (auto& [in, want] : cases) EXPECT_EQ(api::CleanRequestPath(in), want) << in;
}

}  // namespace
