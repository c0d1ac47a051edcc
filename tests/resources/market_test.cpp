// The market's read routes: search (paging rules, filters, Chinese queries
// and their translation), project details with the Chinese summary, and a
// project's version list with the instance's filters.
#include "resources/fixture.h"
#include "util/log.h"

namespace restest {
namespace {

using Search = ResTest;

// A limit is accepted from 1 to 60; outside that range, or without leading digits, it becomes 20,
// so 61 gives 20 and is not clamped to 60. Leading digits are enough: "12px" counts as 12 and
// "7abc" as 7. The offset has no lower bound here: -3 goes through as it is, while an empty value
// or text without digits gives 0.
TEST_F(Search, LimitAndOffsetRules) {
  start();
  struct Case {
    const char* limit;  // nullptr: not sent
    const char* offset;
    const char* wantLimit;
    const char* wantOffset;
  } cases[] = {
      {nullptr, nullptr, "20", "0"}, {"0", "5", "20", "5"},   {"61", "0", "20", "0"},
      {"-5", "-3", "20", "-3"},      {"abc", "x", "20", "0"}, {"60", "40", "60", "40"},
      {"1", "7abc", "1", "7"},       {"12px", "", "12", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("limit=") + (c.limit ? c.limit : "-") + " offset=" + (c.offset ? c.offset : "-"));
    // Drops the requests recorded for the previous case; otherwise the size check of 1 below would
    // count them too.
    fake.forget();
    httplib::Params q{{"query", "sodium"}};
    if (c.limit) q.emplace("limit", c.limit);
    if (c.offset) q.emplace("offset", c.offset);
    auto a = get("/api/resources/search", q);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    auto sent = fake.seen("/mirror/modrinth/v2/search");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("limit"), c.wantLimit);
    EXPECT_EQ(sent[0].param("offset"), c.wantOffset);
    // offset and limit come back as the service answered them.
    EXPECT_EQ(a.body["limit"], std::stoll(c.wantLimit));
    EXPECT_EQ(a.body["offset"], std::stoll(c.wantOffset));
  }
}

// Follows one search from the route's parameters to the service's and back. The padded query
// arrives trimmed, sort arrives under the name index, and type, loader and gameVer are folded into
// a single facets parameter.
TEST_F(Search, PassesFiltersAndAnswersHits) {
  start();
  auto a = get("/api/resources/search", {{"query", "  sodium  "},
                                         {"type", "mod"},
                                         {"loader", "fabric"},
                                         {"gameVer", "1.20.1"},
                                         {"sort", "downloads"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  auto sent = fake.seen("/mirror/modrinth/v2/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("query"), "sodium");
  EXPECT_EQ(sent[0].param("index"), "downloads");
  // In Modrinth's facet syntax the outer entries must all match, while the values inside one inner
  // list are alternatives. One inner list per filter therefore asks for mod and fabric and 1.20.1
  // together.
  EXPECT_EQ(sent[0].param("facets"), R"([["project_type:mod"],["categories:fabric"],["versions:1.20.1"]])");

  EXPECT_EQ(a.body["ok"], true);
  // The total is the service's count of matches, not the number of rows: 3417 here, although three
  // hits come back.
  EXPECT_EQ(a.body["total"], 3417);
  EXPECT_EQ(a.body["translated"], "");
  ASSERT_EQ(a.body["hits"].size(), 3u);
  const auto& hit = a.body["hits"][0];
  EXPECT_EQ(hit["project_id"], "P7dR8mSH");
  EXPECT_EQ(hit["slug"], "fabric-api");
  EXPECT_EQ(hit["license"], "Apache-2.0");
  EXPECT_EQ(hit["categories"], json({"library", "fabric"}));
  EXPECT_EQ(hit["follows"], 12000);

  // "all" and empty values filter nothing.
  fake.forget();
  a = get("/api/resources/search", {{"type", "all"}, {"loader", ""}, {"gameVer", "all"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  sent = fake.seen("/mirror/modrinth/v2/search");
  ASSERT_EQ(sent.size(), 1u);
  // With nothing to filter by, the parameters are left out altogether instead of being sent empty,
  // and a missing sort becomes relevance.
  EXPECT_FALSE(sent[0].has("facets"));
  EXPECT_FALSE(sent[0].has("query"));
  EXPECT_EQ(sent[0].param("index"), "relevance");
}

// With the mirror off, the official service is the one asked, and its failure must surface: the
// route answers 400 with an error text that carries the upstream status 503, so an outage does not
// look like an empty result.
TEST_F(Search, ServiceErrorFailsTheRequest) {
  start(mirrorOff);
  fake.apiDown(Official, true);
  auto a = get("/api/resources/search", {{"query", "sodium"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["ok"], false);
  EXPECT_NE(a.body["error"].get<std::string>().find("503"), std::string::npos) << a.body.dump();
}

// Translation needs both the switch and a key; either one alone behaves like translation off. The
// route then answers before a request leaves the server, with status 200 and needTranslate set, so
// a client can show the message as a hint and not as a failure.
TEST_F(Search, ChineseQueryWithoutTranslationAsksNobody) {
  struct Case {
    const char* name;
    std::function<void(cfg::Config&)> edit;
  } cases[] = {
      {"translation off", nullptr},
      {"enabled without a key", [](cfg::Config& c) { c.translate.enabled = true; }},
      {"key but disabled", [](cfg::Config& c) { c.translate.apiKey = kAPIKey; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (server) server->Stop();
    start(c.edit);
    fake.forget();
    auto a = get("/api/resources/search", {{"query", "光影 优化"}, {"limit", "15"}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["ok"], true);
    EXPECT_EQ(a.body["needTranslate"], true);
    EXPECT_EQ(a.body["message"], "中文搜索需要先在「设置 → 资源翻译」填写 AI 接口");
    // The paging values are worked out before the early answer: the 15 asked for comes back, not
    // the default 20.
    EXPECT_EQ(a.body["limit"], 15);
    EXPECT_EQ(a.body["total"], 0);
    EXPECT_EQ(a.body["offset"], 0);
    EXPECT_EQ(a.body["hits"], json::array());
    EXPECT_EQ(fake.total(), 0u);
  }
}

// Translation is triggered by a character from U+3400 to U+9FFF, both ends included. Kana, Hangul
// and accented Latin lie outside that range and are searched unchanged. Translation is switched on
// for the whole test, so a missing chat request is due to the query's script and not to the
// configuration.
TEST_F(Search, OtherScriptsAreSearchedAsTyped) {
  start(translateOn);
  fake.onChat([](const Seen&) { return chatSays("keywords"); });
  struct Case {
    const char* query;
    bool cjk;
  } cases[] = {
      {"ひらがな", false},           {"カタカナ", false},
      {"마인크래프트", false},       {"Ünïcödé façade", false},
      {"\xe3\x90\x80", true},     // U+3400, the first ideograph of the range
      {"\xe9\xbf\xbf", true},     // U+9FFF, the last
      {"\xe3\x8f\xbf", false},    // U+33FF, just before it
      {"\xea\x80\x80", false},    // U+A000, just after it
      {"bad \xe4\xb8 byte", false},  // a cut sequence is no ideograph
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    fake.forget();
    auto a = get("/api/resources/search", {{"query", c.query}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    // The stub would answer "keywords" to an unwanted call as well, so the number of calls is
    // checked apart from the query. For U+3400 that is one call and "keywords"; for U+33FF it is
    // none, and the character itself is searched.
    EXPECT_EQ(fake.under("/chat/").size(), c.cjk ? 1u : 0u);
    auto sent = fake.seen("/mirror/modrinth/v2/search");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].param("query"), c.cjk ? "keywords" : c.query);
    EXPECT_EQ(a.body["translated"], c.cjk ? "keywords" : "");
  }
}

// The chat service gets the complete query, the Latin word included, and its trimmed reply
// replaces the complete query: "sodium" is gone unless the reply repeats it. The translated field
// reports the keywords that were really searched.
TEST_F(Search, ChineseQueryIsTranslatedWhole) {
  start([](cfg::Config& c) {
    translateOn(c);
    c.translate.model = "qwen-plus";
  });
  fake.onChat([](const Seen&) { return chatSays("  shader optimization \n"); });
  auto a = get("/api/resources/search", {{"query", "sodium 光影优化"}, {"type", "mod"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["translated"], "shader optimization");

  // The default address of the official service, rewritten to the fake.
  auto chats = fake.seen("/chat/v1/chat/completions");
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].method, "POST");
  EXPECT_EQ(chats[0].authorization, std::string("Bearer ") + kAPIKey);
  json body = json::parse(chats[0].body);
  EXPECT_EQ(body["model"], "qwen-plus");
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.1);
  ASSERT_EQ(body["messages"].size(), 2u);
  EXPECT_EQ(body["messages"][0]["role"], "system");
  EXPECT_EQ(body["messages"][0]["content"],
            "You convert Chinese Minecraft mod search intents into 2-4 English keywords for the Modrinth search API. "
            "Output keywords only, separated by spaces, no quotes, no explanation.");
  EXPECT_EQ(body["messages"][1], json({{"role", "user"}, {"content", "sodium 光影优化"}}));
  EXPECT_EQ(chats[0].body.find(kAPIKey), std::string::npos);

  auto sent = fake.seen("/mirror/modrinth/v2/search");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param("query"), "shader optimization");
  EXPECT_EQ(sent[0].param("facets"), R"([["project_type:mod"]])");

  // The key is masked wherever a text might quote it.
  EXPECT_EQ(util::MaskSecrets(std::string("key=") + kAPIKey).find(kAPIKey), std::string::npos);
}

// A failed translation must not fall back to searching the Chinese text. An HTTP error, unparsable
// JSON, a reply of the wrong shape and a blank reply end in the same 400 and the same message. The
// blank case matters because trimming leaves nothing of it, which would otherwise become a search
// without keywords.
TEST_F(Search, FailedTranslationFailsWithoutSearching) {
  struct Case {
    const char* name;
    Reply reply;
  } cases[] = {
      {"empty choices", {200, R"({"id":"x","object":"chat.completion","choices":[]})"}},
      {"no choices", {200, R"({"id":"x","object":"chat.completion"})"}},
      {"rejected key", {401, R"({"error":{"message":"Incorrect API key provided","type":"invalid_request_error"}})"}},
      {"unknown model", {404, R"({"error":{"message":"The model `gpt-9` does not exist","code":"model_not_found"}})"}},
      {"not JSON", {200, "<html>gateway</html>"}},
      {"content of another type", {200, R"({"choices":[{"message":{"role":"assistant","content":42}}]})"}},
      {"blank content", chatSays("   ")},
  };
  start(translateOn);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake.forget();
    // The handler gets its own copy of the reply and holds no reference into the table. The server
    // can keep running across the cases because the fake's reply is the one thing that changes.
    fake.onChat([r = c.reply](const Seen&) { return r; });
    auto a = get("/api/resources/search", {{"query", "小地图"}});
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.body["error"], "中文关键词翻译失败，检查 AI 接口配置");
    // A failure is not retried, not even after an HTTP error.
    EXPECT_EQ(fake.under("/chat/").size(), 1u);
    EXPECT_TRUE(fake.under("/mirror/modrinth/").empty());
    EXPECT_TRUE(fake.under("/official/").empty());
  }
}

// The request address is the configured base plus "/chat/completions", after at most one trailing
// slash is taken off. With "/ai/v1//" one slash stays, and the path holds a double slash.
TEST_F(Search, ChatAddressKeepsAllButOneTrailingSlash) {
  struct Case {
    const char* suffix;
    const char* want;
  } cases[] = {
      {"/ai/v1", "/chat/ai/v1/chat/completions"},
      {"/ai/v1/", "/chat/ai/v1/chat/completions"},
      {"/ai/v1//", "/chat/ai/v1//chat/completions"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    if (server) server->Stop();
    std::string baseURL = fake.base() + "/chat" + c.suffix;
    start([&](cfg::Config& cf) {
      translateOn(cf);
      cf.translate.baseURL = baseURL;
    });
    fake.forget();
    fake.onChat([](const Seen&) { return chatSays("minimap"); });
    auto a = get("/api/resources/search", {{"query", "小地图"}});
    EXPECT_EQ(a.status, 200) << a.body.dump();
    auto chats = fake.under("/chat/");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].path, c.want);
  }
}

using Project = ResTest;

// The chat summary takes priority over the mirror's. Both are set up here with different texts, so
// the answer shows which one was used, and the mirror's translation must not even be asked for.
// The text sent to chat is the one-sentence description, not the long body.
TEST_F(Project, AnswersProjectWithChatSummary) {
  start(translateOn);
  fake.onChat([](const Seen&) { return chatSays(" 最快、兼容性最好的 Minecraft 渲染优化模组。 "); });
  fake.translation("AANobbMI", "镜像的简介");
  auto a = get("/api/resources/project/sodium");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["ok"], true);
  EXPECT_EQ(a.body["translated"], "最快、兼容性最好的 Minecraft 渲染优化模组。");
  EXPECT_EQ(a.body["translateEnabled"], true);
  const auto& p = a.body["project"];
  EXPECT_EQ(p["id"], "AANobbMI");
  EXPECT_EQ(p["slug"], "sodium");
  EXPECT_EQ(p["project_type"], "mod");
  EXPECT_EQ(p["license"], json({{"id", "LicenseRef-Polyform-Shield-License-1.0.0"}, {"name", ""}}));
  EXPECT_EQ(p["loaders"], json({"fabric", "quilt", "neoforge"}));
  EXPECT_EQ(p["team"], "4reLOAKe");
  EXPECT_FALSE(p["body"].get<std::string>().empty());

  auto chats = fake.under("/chat/");
  ASSERT_EQ(chats.size(), 1u);
  json body = json::parse(chats[0].body);
  EXPECT_DOUBLE_EQ(body["temperature"].get<double>(), 0.2);
  EXPECT_EQ(body["messages"][0]["content"], "你是 Minecraft 模组资源的中文翻译，只输出译文，不要解释。");
  EXPECT_EQ(body["messages"][1]["content"], "The fastest and most compatible rendering optimization mod for Minecraft.");
  EXPECT_TRUE(fake.under("/mirror/translate/").empty());

  // The summary is asked again on every opening; the project is not.
  a = get("/api/resources/project/sodium");
  ASSERT_EQ(a.status, 200);
  // Two openings make two chat requests but one project request, because the second opening takes
  // the project from a cache. The counts cover both openings, since nothing is forgotten in
  // between.
  EXPECT_EQ(fake.under("/chat/").size(), 2u);
  EXPECT_EQ(fake.seen("/mirror/modrinth/v2/project/sodium").size(), 1u);
}

// The mirror's translation steps in when chat is not fully configured and also when chat was asked
// and failed. translateEnabled repeats the switch alone: it is true in the case without a key,
// where chat is not asked.
TEST_F(Project, SummaryFallsBackToTheMirror) {
  struct Case {
    const char* name;
    std::function<void(cfg::Config&)> edit;
    bool chatAsked;
    bool enabled;
  } cases[] = {
      {"translation off", nullptr, false, false},
      {"enabled without a key", [](cfg::Config& c) { c.translate.enabled = true; }, false, true},
      {"chat fails", translateOn, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (server) server->Stop();
    // The cases open the same project, and a project opened once is served from the cache the next
    // time. The reset makes each case look it up afresh.
    modrinth::ResetCacheForTests();
    start(c.edit);
    fake.forget();
    fake.onChat([](const Seen&) { return Reply{500, R"({"error":{"message":"upstream"}})"}; });
    fake.translation("YL57xq9U", "现代化的光影加载器");
    auto a = get("/api/resources/project/YL57xq9U");
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["translated"], "现代化的光影加载器");
    EXPECT_EQ(a.body["translateEnabled"], c.enabled);
    EXPECT_EQ(fake.under("/chat/").size(), c.chatAsked ? 1u : 0u);
    EXPECT_EQ(fake.seen("/mirror/translate/modrinth/YL57xq9U").size(), 1u);
  }
}

// The route is called with a slug, yet the translation is stored under the id P7dR8mSH, so the
// project has to be fetched first to learn it. Switching the mirror off moves the project request
// to the official service but leaves the translation request alone.
TEST_F(Project, MirrorSummaryAskedByIdEvenWithMirrorOff) {
  start(mirrorOff);
  fake.translation("P7dR8mSH", "轻量的模块化 API");
  auto a = get("/api/resources/project/fabric-api");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["translated"], "轻量的模块化 API");
  EXPECT_EQ(fake.seen("/official/v2/project/fabric-api").size(), 1u);
  EXPECT_TRUE(fake.under("/mirror/modrinth/").empty());
}

// Chat replies without a choice and no mirror translation is set up. A missing summary is no
// error: the project is still answered, with translated left empty.
TEST_F(Project, NoSummaryAnywhereStillAnswers) {
  start(translateOn);
  fake.onChat([](const Seen&) { return Reply{200, R"({"choices":[]})"}; });
  auto a = get("/api/resources/project/lithium");
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["translated"], "");
  EXPECT_EQ(a.body["project"]["id"], "gvQqBUqZ");
  EXPECT_FALSE(fake.seen("/mirror/translate/modrinth/gvQqBUqZ").empty());
}

// No id, or nothing but slashes in its place, is refused with a message of its own. Redirects are
// followed so that the form without a trailing slash is judged by its final answer.
TEST_F(Project, MissingOrUnknownID) {
  start();
  for (const char* path : {"/api/resources/project/", "/api/resources/project///", "/api/resources/project"}) {
    SCOPED_TRACE(path);
    httplib::Client c("127.0.0.1", server->port());
    c.set_follow_location(true);
    auto r = c.Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(json::parse(r->body)["error"], "缺少项目 id");
  }
  fake.forget();
  auto a = get("/api/resources/project/no-such-mod");
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body["error"].get<std::string>().find("404"), std::string::npos) << a.body.dump();
  EXPECT_TRUE(fake.under("/mirror/translate/").empty());
}

using Versions = ResTest;

// A readable instance overrides the query: "fab" gives 1.20.1 and fabric although 1.21 and
// neoforge were asked for. A vanilla instance has no loader to give, so the query's stays. all=1
// drops the filters from both sources. matched says that filters were applied, not that something
// was found: the vanilla case has it true with an empty list.
TEST_F(Versions, InstanceGivesTheFilters) {
  makeInstance("fab", "1.20.1", "fabric");
  makeInstance("plain", "1.20.1", "vanilla");
  start();
  struct Case {
    const char* name;
    httplib::Params q;
    const char* gameVer;
    const char* loader;
    bool matched;
    std::vector<std::string> ids;  // newest first
  } cases[] = {
      {"fabric instance", {{"project", "sodium"}, {"instance", "fab"}, {"loader", "neoforge"}, {"gameVer", "1.21"}},
       "1.20.1", "fabric", true, {"b4hTi3mo", "OihdIimA"}},
      {"vanilla instance keeps the query's loader", {{"project", "sodium"}, {"instance", "plain"}, {"loader", "neoforge"}},
       "1.20.1", "neoforge", true, {}},
      {"all ignores the instance", {{"project", "sodium"}, {"instance", "fab"}, {"all", "1"}, {"loader", "fabric"}},
       "", "", false, {"Ut7dMNMr", "b4hTi3mo", "OihdIimA"}},
      {"unreadable instance keeps the query", {{"project", "sodium"}, {"instance", "gone"}, {"gameVer", "1.21"}},
       "1.21", "", true, {"Ut7dMNMr"}},
      {"query filters", {{"project", "AANobbMI"}, {"loader", "quilt"}}, "", "quilt", true, {"b4hTi3mo", "OihdIimA"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = get("/api/resources/versions", c.q);
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["gameVer"], c.gameVer);
    EXPECT_EQ(a.body["loader"], c.loader);
    EXPECT_EQ(a.body["matched"], c.matched);
    EXPECT_EQ(a.body["total"], c.ids.size());
    std::vector<std::string> got;
    for (auto& v : a.body["versions"]) got.push_back(v["id"]);
    EXPECT_EQ(got, c.ids);
  }
}

TEST_F(Versions, RowsCarryThePrimaryFile) {
  start();
  auto a = get("/api/resources/versions", {{"project", "faithful-32x"}, {"gameVer", "1.20.1"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  ASSERT_EQ(a.body["versions"].size(), 1u);
  const auto& row = a.body["versions"][0];
  std::string name = "Faithful 32x - 1.20.1.zip";
  EXPECT_EQ(row["id"], "nZ1dCbs8");
  EXPECT_EQ(row["name"], "Faithful 32x - 1.20.1");
  EXPECT_EQ(row["versionNumber"], "1.20.1-may-2024");
  EXPECT_EQ(row["gameVersions"], json({"1.20.1", "1.20.2"}));
  EXPECT_EQ(row["loaders"], json({"minecraft"}));
  EXPECT_EQ(row["type"], "release");
  EXPECT_EQ(row["date"], "2024-05-12T18:00:00.000000Z");
  EXPECT_EQ(row["downloads"], 1234);
  EXPECT_EQ(row["fileName"], name);
  // The expected size is the length of the fake's own content for that file. The name keeps its
  // spaces, while the download address has them encoded as %20.
  EXPECT_EQ(row["fileSize"], fileBytes(name).size());
  // With the mirror on, the mirror's copy of the file.
  EXPECT_EQ(row["download"], "https://mod.mcimirror.top/data/fFEIiSDQ/versions/nZ1dCbs8/Faithful%2032x%20-%201.20.1.zip");

  server->Stop();
  // The link follows the running configuration: with the mirror off, the same path is given on
  // Modrinth's own file host.
  start(mirrorOff);
  a = get("/api/resources/versions", {{"project", "faithful-32x"}, {"gameVer", "1.20.1"}});
  ASSERT_EQ(a.status, 200) << a.body.dump();
  EXPECT_EQ(a.body["versions"][0]["download"],
            "https://cdn.modrinth.com/data/fFEIiSDQ/versions/nZ1dCbs8/Faithful%2032x%20-%201.20.1.zip");
}

// Thirteen versions match: eleven made here, the template itself and one without files. total
// stays 13 while limit shortens the rows. A limit of 0, a negative number or text without digits
// means no limit, and 50 gives what there is.
TEST_F(Versions, LimitCutsRowsButNotTotal) {
  json tmpl = fake.version("ZouiUX7t");
  for (int i = 0; i < 11; ++i) {
    json v = tmpl;
    // Ids run from LiTh1000 to LiTh1010 and dates from 1 to 11 January 2024, so LiTh1010 is the
    // newest and must lead the list whatever the limit.
    v["id"] = "LiTh" + std::to_string(1000 + i);
    v["version_number"] = "mc1.20.1-0.11." + std::to_string(3 + i);
    v["date_published"] = "2024-01-" + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + "T10:00:00.000000Z";
    v["files"][0]["filename"] = "lithium-fabric-mc1.20.1-0.11." + std::to_string(3 + i) + ".jar";
    fake.addVersion(v);
  }
  json bare = tmpl;
  bare["id"] = "NoFiles1";
  // The oldest date puts this version at the end of the list, where the checks after the loop look
  // for it.
  bare["date_published"] = "2019-01-01T00:00:00.000000Z";
  bare["files"] = json::array();
  fake.addVersion(bare);
  makeInstance("fab", "1.20.1", "fabric");
  start();

  struct Case {
    const char* limit;
    size_t rows;
  } cases[] = {{"5", 5}, {"0", 13}, {"-1", 13}, {"50", 13}, {"13", 13}, {"12", 12}, {"x", 13}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    auto a = get("/api/resources/versions", {{"project", "lithium"}, {"instance", "fab"}, {"limit", c.limit}});
    ASSERT_EQ(a.status, 200) << a.body.dump();
    EXPECT_EQ(a.body["total"], 13);
    ASSERT_EQ(a.body["versions"].size(), c.rows);
    EXPECT_EQ(a.body["versions"][0]["id"], "LiTh1010");  // the newest
  }

  auto a = get("/api/resources/versions", {{"project", "lithium"}, {"instance", "fab"}});
  auto last = a.body["versions"].back();
  EXPECT_EQ(last["id"], "NoFiles1");
  // A version without files stays in the list with empty values; it is neither dropped nor does it
  // fail the request.
  EXPECT_EQ(last["fileName"], "");
  EXPECT_EQ(last["fileSize"], 0);
  EXPECT_EQ(last["download"], "");
}

// A missing project parameter is refused with a message of its own, while an unknown project shows
// the service's 404 in the error text. Both answers have status 400.
TEST_F(Versions, Failures) {
  start(mirrorOff);
  auto a = get("/api/resources/versions", {{"gameVer", "1.20.1"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_EQ(a.body["error"], "缺少 project");
  a = get("/api/resources/versions", {{"project", "no-such-mod"}});
  EXPECT_EQ(a.status, 400);
  EXPECT_NE(a.body["error"].get<std::string>().find("404"), std::string::npos) << a.body.dump();
}

}  // namespace
}  // namespace restest
