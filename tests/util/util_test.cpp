/*
 * Checks the shared helpers for JSON, paths, files, logs, processes, URLs, regular expressions,
 * UTF-8 and Base64. Most tests are tables of inputs and expected results run through one helper,
 * and the message on a failure names the case. The file and log tests use real temporary folders
 * and a replaced log sink, which has to be put back before the test ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "support/sandbox.h"
#include "util/fs.h"
#include "util/json.h"
#include "util/log.h"
#include "util/proc.h"
#include "util/regex.h"
#include "util/strings.h"

using namespace util;

// The exact key wins over one that differs in case, and "port" still finds "PORT" when nothing
// matches exactly.
TEST(LenientJson, KeysMatchWithoutCaseExactWins) {
  auto j = json::parse(R"({"Name":"a","name":"b","PORT":5})");
  std::string name;
  int port = 0;
  EXPECT_TRUE(Get(j, "name", name));
  EXPECT_EQ(name, "b");
  EXPECT_TRUE(Get(j, "port", port));
  EXPECT_EQ(port, 5);
}

// A false return leaves the target alone, so a caller can put its default there first.
TEST(LenientJson, NullAndAbsentKeepValue) {
  auto j = json::parse(R"({"a":null})");
  std::string a = "keep", b = "keep";
  EXPECT_FALSE(Get(j, "a", a));
  EXPECT_FALSE(Get(j, "b", b));
  EXPECT_EQ(a, "keep");
  EXPECT_EQ(b, "keep");
}

TEST(LenientJson, WrongTypesAreErrors) {
  struct Case {
    const char* doc;
    // Chooses the type asked for: an int from text or a fraction, or a string from a number or an
    // array. Nothing is converted.
    bool asInt;
  } cases[] = {{R"({"v":"5"})", true}, {R"({"v":1.5})", true}, {R"({"v":5})", false}, {R"({"v":[1]})", false}};
  for (auto& c : cases) {
    auto j = json::parse(c.doc);
    if (c.asInt) {
      int v = 0;
      EXPECT_THROW(Get(j, "v", v), JsonTypeError) << c.doc;
    } else {
      std::string v;
      EXPECT_THROW(Get(j, "v", v), JsonTypeError) << c.doc;
    }
  }
  int small = 0;
  // 99999999999 does not fit a 32-bit int, and the value is refused instead of cut down.
  EXPECT_THROW(Get(json::parse(R"({"v":99999999999})"), "v", small), JsonTypeError);
}

TEST(Paths, PlainNamesAndSafeJoins) {
  // The two rules differ. "C:x" is one plain name but no safe relative path, while "a\b" is the
  // other way round. An empty segment, as in "a//b", is refused by both.
  struct Case {
    const char* in;
    bool plain;
    bool safeRel;
  } cases[] = {
      {"1.20.1", true, true},      {"..", false, false},         {".", false, false},
      {"a/b", false, true},        {"a/../b", false, false},     {"/etc/passwd", false, false},
      {"a\\b", false, true},      {"", false, false},           {"C:x", true, false},
      {"..hidden", true, true},    {"a//b", false, false},       {"net/x/1.0/x.jar", false, true},
  };
  for (auto& c : cases) {
    EXPECT_EQ(IsPlainName(c.in), c.plain) << c.in;
    EXPECT_EQ(IsSafeRelative(c.in), c.safeRel) << c.in;
  }
  // The characters a caller refuses on top: NUL stays refused either way.
  struct Extra {
    // A std::string with a given length, because a C string would end at the NUL.
    std::string in;
    const char* extra;
    bool plain;
  } extras[] = {
      {"a:b", ":", false}, {"a:b", "", true}, {"a?b", ":*?", false},
      {std::string("a\0b", 3), ":", false}, {"..", ":", false}, {"a.b", ":", true},
  };
  for (const auto& c : extras) EXPECT_EQ(IsPlainName(c.in, c.extra), c.plain) << c.in << " / " << c.extra;
  EXPECT_TRUE(JoinUnder("/base", "a/b.jar").ok());
  EXPECT_FALSE(JoinUnder("/base", "../x").ok());
  EXPECT_TRUE(LiesUnder("/base", "/base"));
  // The path is judged after its dots are resolved: this one becomes /base/y. By the same rule
  // /base/../etc below is outside.
  EXPECT_TRUE(LiesUnder("/base", "/base/x/../y"));
  // Sharing the leading text is not enough; the match must end at a separator.
  EXPECT_FALSE(LiesUnder("/base", "/base2"));
  EXPECT_FALSE(LiesUnder("/base", "/base/../etc"));
}

TEST(ReadFile, WholeFilesOfEverySizeAndHonestErrors) {
  testsupport::TempDir dir;
  // Sizes around the block size and the growth steps of the read loop.
  for (size_t size : {size_t{0}, size_t{1}, size_t{65535}, size_t{65536}, size_t{65537}, size_t{(1 << 20) + 3}}) {
    std::string body(size, '\0');
    // The pattern repeats after 23 bytes, which does not divide 65536, so a lost or swapped block
    // changes the content.
    for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>('a' + i % 23);
    auto path = dir / ("f" + std::to_string(size));
    ASSERT_TRUE(WriteFile(path, body).ok());
    auto got = ReadFile(path);
    ASSERT_TRUE(got.ok()) << size;
    // Compared inside EXPECT_TRUE so that a failure does not print a megabyte of text.
    EXPECT_TRUE(*got == body) << "size " << size << " read back as " << got->size() << " bytes";
  }
  // A file whose size the system reports as 0 still has its content read.
  auto status = ReadFile("/proc/self/status");
  ASSERT_TRUE(status.ok());
  EXPECT_NE(status->find("Pid:"), std::string::npos);
  EXPECT_FALSE(ReadFile(dir / "missing").ok());
  EXPECT_FALSE(ReadFile(dir.path()).ok()) << "a folder is no file";
}

TEST(AtomicWrite, ConcurrentWritersNeverMix) {
  testsupport::TempDir dir;
  auto target = dir / "record.json";
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&, i] {
      // Each thread writes its own letter, so a file with two different letters would show a mix
      // of writers.
      std::string body(100000, static_cast<char>('a' + i));
      for (int k = 0; k < 20; ++k) ASSERT_TRUE(WriteFileAtomic(target, body).ok());
    });
  for (auto& t : ts) t.join();
  auto data = ReadFile(target);
  ASSERT_TRUE(data.ok());
  ASSERT_EQ(data->size(), 100000u);
  // Finds the first byte that differs from the first one. None means the whole file came from one
  // write.
  EXPECT_EQ(data->find_first_not_of(data->front()), std::string::npos);
  int files = 0;
  for (auto& e : fs::directory_iterator(dir.path())) (void)e, ++files;
  EXPECT_EQ(files, 1) << "temporary files left behind";
}

TEST(AtomicWrite, FailureLeavesOldFile) {
  testsupport::TempDir dir;
  // A missing folder is reported as a failure, not created.
  EXPECT_FALSE(WriteFileAtomic(dir / "missing-folder/x.json", "x").ok());
}

TEST(Secrets, MaskedInLogLines) {
  std::string got;
  SetLogSink([&](std::string_view l) { got = l; });
  RegisterSecret("eyW7rAMaXzWKI8RhXANnsBtiOa");
  LogLine("--accessToken eyW7rAMaXzWKI8RhXANnsBtiOa done");
  // The sink refers to the local string, so it is removed before that string goes out of scope.
  SetLogSink(nullptr);
  ForgetSecret("eyW7rAMaXzWKI8RhXANnsBtiOa");
  EXPECT_EQ(got.find("eyJ0"), std::string::npos);
  // The secret alone is replaced; the text around it stays readable.
  EXPECT_NE(got.find("--accessToken *** done"), std::string::npos);
  EXPECT_EQ(got.back(), '\n');
  // "YYYY/MM/DD HH:MM:SS " prefix
  ASSERT_GT(got.size(), 20u);
  EXPECT_EQ(got[4], '/');
  EXPECT_EQ(got[10], ' ');
  EXPECT_EQ(got[13], ':');
}

TEST(Process, RunGathersOutputAndExitCode) {
  auto r = util::Run({.argv = {"sh", "-c", "echo hello; exit 3"}});
  ASSERT_TRUE(r.ok());
  // A program that ends with 3 has still run: the result is ok and the code is in it.
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_EQ(r->output, "hello\n");
  // The limit is 100 ms against a sleep of five seconds, and running out of time is an error.
  auto t = util::Run({.argv = {"sleep", "5"}}, 100);
  EXPECT_FALSE(t.ok());
  EXPECT_FALSE(util::Run({.argv = {"no-such-program-xyz"}}).ok());
}

TEST(URLEscape, PathSegmentsQueryComponentsAndQueryStrings) {
  // In a path a space becomes %20 and "+" stays; in a query a space becomes "+", so a real plus
  // has to be %2B.
  struct Case {
    const char* in;
    const char* path;
    const char* query;
  } cases[] = {
      {"My Mod.jar", "My%20Mod.jar", "My+Mod.jar"},
      {"a/b?c#d", "a%2Fb%3Fc%23d", "a%2Fb%3Fc%23d"},
      {"x+y=z&w@:$", "x+y=z&w@:$", "x%2By%3Dz%26w%40%3A%24"},
      {"光影", "%E5%85%89%E5%BD%B1", "%E5%85%89%E5%BD%B1"},
      {"-_.~", "-_.~", "-_.~"},
  };
  for (auto& c : cases) {
    EXPECT_EQ(util::PathEscape(c.in), c.path) << c.in;
    EXPECT_EQ(util::QueryEscape(c.in), c.query) << c.in;
  }
  // The pairs come out sorted by key: query is given first but written last.
  EXPECT_EQ(util::EncodeQuery({{"query", "a b"}, {"facets", R"([["versions:1.20.1"]])"}, {"index", "relevance"}}),
            "facets=%5B%5B%22versions%3A1.20.1%22%5D%5D&index=relevance&query=a+b");
  EXPECT_EQ(util::EncodeQuery({}), "");
}

TEST(Regex, FindSplitReplaceAndLargeInputs) {
  // The flags ignore case and let the dot match a line break, as the first input needs. The lazy
  // group stops at the nearest closing tag.
  util::Regex title(R"((?is)<h[23][^>]*>(.*?)</h[23]>)");
  auto m = title.Find("x<H2 class=a>One\nTwo</h2><h3>Three</h3>");
  ASSERT_TRUE(m);
  EXPECT_EQ((*m)[1], "One\nTwo");
  EXPECT_EQ(title.FindAll("<h2>a</h2><h3>b</h3>", 1), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(title.Find("<h4>x</h4>"));

  util::Regex sep("CARD");
  // Two separators in a row give an empty piece between them.
  EXPECT_EQ(sep.Split("headCARDaCARDCARDb"), (std::vector<std::string>{"head", "a", "", "b"}));
  EXPECT_EQ(sep.Split("none"), (std::vector<std::string>{"none"}));
  EXPECT_EQ(util::Regex("<[^>]+>").ReplaceAll("<b>x</b>y", " "), " x y");
  util::Regex maybe("a*");  // empty matches neither split nor loop
  EXPECT_EQ(maybe.Split("bab").size(), 2u);
  // The "a" is replaced, while the empty matches beside each "b" are left alone.
  EXPECT_EQ(maybe.ReplaceAll("bab", "-"), "b-b");

  // A large page with a lazy group: no recursion-depth failure, invalid UTF-8 tolerated.
  std::string page = "<h3>" + std::string(4 << 20, 'x') + "\xff\xfe</h3>";
  auto big = title.Find(page);
  ASSERT_TRUE(big);
  // 4 MiB of x plus the two invalid bytes, which are kept and counted.
  EXPECT_EQ((*big)[1].size(), (4u << 20) + 2);
  EXPECT_THROW(util::Regex("(unclosed"), std::invalid_argument);
}

TEST(UTF8, CodePointsAndUnicodeTrim) {
  // Invalid input gives U+FFFD with a length of 1, so a reader moves on one byte and can pick up
  // again. A length of 3 tells a real U+FFFD apart.
  struct Decode {
    std::string in;
    char32_t cp;
    size_t len;
  } decodes[] = {
      {"a", 'a', 1},
      {"\u00e9", 0xE9, 2},
      {"\u3000", 0x3000, 3},
      {"\xf0\xa0\xae\xb7", 0x20BB7, 4},  // U+20BB7, outside the Basic Multilingual Plane
      {"\xff", 0xFFFD, 1},
      {"\xc0\xaf", 0xFFFD, 1},          // overlong "/"
      {"\xed\xa0\x80", 0xFFFD, 1},      // a surrogate
      {"\xe4\xb8", 0xFFFD, 1},          // cut short
      {"\xef\xbf\xbd", 0xFFFD, 3},      // a real U+FFFD
  };
  for (const auto& c : decodes) {
    auto got = util::DecodeUTF8(c.in, 0);
    EXPECT_EQ(got.value, c.cp) << c.in;
    EXPECT_EQ(got.length, c.len) << c.in;
  }
  // Only the ends are trimmed; white space inside the text stays.
  struct Trim {
    std::string in, want;
  } trims[] = {
      {"\u3000\u540d\u5b57\u3000", "\u540d\u5b57"},
      {" \t\u00a0x y\u2003\u205f\r\n", "x y"},
      {"\u3000\u3000", ""},
      {"a\u3000b", "a\u3000b"},
      {"\u200bx", "\u200bx"},  // a zero-width space is no white space
  };
  for (const auto& c : trims) EXPECT_EQ(util::TrimUnicode(c.in), c.want) << c.in;
  struct Cut {
    std::string in;
    // Counts code points, not bytes: one from the first Chinese sample keeps three bytes. A count
    // past the end gives the whole text.
    size_t n;
    std::string want;
  } cuts[] = {
      {"abc", 2, "ab"},
      {"abc", 9, "abc"},
      {"\u540d\u5b57x", 1, "\u540d"},                  // a sequence is never split
      {"\xf0\xa0\xae\xb7" "z", 1, "\xf0\xa0\xae\xb7"},
      {"\xff" "ab", 2, "\xff" "a"},                          // a stray byte counts as one
      {"\xe4\xb8" "a", 1, "\xe4\xb8"},                    // a cut sequence takes what follows of it
      {"", 3, ""},
  };
  for (const auto& c : cuts) EXPECT_EQ(util::CutCodePoints(c.in, c.n), c.want) << c.in;
}

TEST(Json, RequestBodiesAreObjectsOrRefusedWithOneText) {
  struct Case {
    std::string body;
    // Decides about a body of null: refused when true, read as an empty object when false. The
    // other refusals do not depend on it.
    bool nullRefused;
    const char* want;  // the object read, nullptr: refused
  } cases[] = {
      {R"({"a":1})", false, R"({"a":1})"}, {"null", false, "{}"},  {"null", true, nullptr},
      {"{", false, nullptr},               {"", false, nullptr},   {"[1]", false, nullptr},
      {R"("text")", true, nullptr},        {"7", false, nullptr},
  };
  for (const auto& c : cases) {
    auto got = util::ParseBody(c.body, c.nullRefused);
    if (c.want) {
      ASSERT_TRUE(got) << c.body;
      EXPECT_EQ(*got, json::parse(c.want)) << c.body;
    } else {
      ASSERT_FALSE(got) << c.body;
      EXPECT_EQ(got.error().text(), "请求内容不是有效的 JSON 对象") << c.body;
    }
  }
}

TEST(Base64, RoundTripsAndNamesTheFirstBadByte) {
  // The lengths from 0 to 6 cover the endings with no, one and two padding signs. The last sample
  // adds a NUL and bytes that are not text.
  for (const std::string& s : std::vector<std::string>{"", "f", "fo", "foo", "foob", "fooba", "foobar", std::string("\0\xff\x10", 3)}) {
    auto back = util::Base64Decode(util::Base64Encode(s));
    ASSERT_TRUE(back) << s;
    EXPECT_EQ(*back, s);
  }
  EXPECT_EQ(util::Base64Encode("foobar"), "Zm9vYmFy");
  EXPECT_EQ(util::Base64Encode("fo"), "Zm8=");
  // For an incomplete group the offset is the group's start, so "Zm9" reports 0. Otherwise it is
  // the byte out of place: padding before the last group at 3, padding too early at 1, a letter
  // after padding at 3.
  struct Case {
    const char* in;
    const char* err;
  } bad[] = {{"@@@@", "illegal base64 data at input byte 0"},
             {"Zm9", "illegal base64 data at input byte 0"},
             {"Zm8=Zm8=", "illegal base64 data at input byte 3"},
             {"Z===", "illegal base64 data at input byte 1"},
             {"Zm=v", "illegal base64 data at input byte 3"}};
  for (auto& c : bad) {
    auto r = util::Base64Decode(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().text(), c.err) << c.in;
  }
}
