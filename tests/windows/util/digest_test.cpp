// Digests and random bytes from BCrypt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "../../util/digest_vectors.h"
#include "util/digest.h"
#include "util/fs.h"
#include "util/sys.h"

namespace fs = std::filesystem;
using util::DigestKind;

TEST(WindowsDigest, KnownVectorsWholeAndInPieces) {
  for (const auto& v : digestvectors::kAll) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(util::Digest(v.kind, v.input), v.hex);
    // Fed a byte at a time, and again after a final (the state starts anew).
    util::DigestState d(v.kind);
    // Reset must drop the junk entirely; if any of it stayed in the state, the hash below would
    // cover those four bytes plus the input.
    d.Update("junk", 4);
    d.Reset();
    // The loop stops at the first NUL, so a vector must be a C string without NUL bytes inside; an
    // empty input makes no Update call at all.
    for (const char* p = v.input; *p; ++p) d.Update(p, 1);
    EXPECT_EQ(d.FinalHex(), v.hex);
    d.Update(v.input, std::char_traits<char>::length(v.input));
    EXPECT_EQ(d.FinalHex(), v.hex);
  }
}

TEST(WindowsDigest, FileDigestOfAChineseNamedFileAndAMissingOne) {
  fs::path dir = fs::temp_directory_path() / util::U8Path("柚岚摘要-" + std::to_string(util::sys::Pid()));
  fs::create_directories(dir);
  fs::path f = dir / util::U8Path("文件 1.bin");
  // More than one read block, so the pieces are joined right.
  std::string data(200000, 'a');
  ASSERT_TRUE(util::WriteFile(f, data).ok());
  auto got = util::FileDigest(DigestKind::SHA1, util::U8String(f));
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(*got, util::Digest(DigestKind::SHA1, data));
  // Three bytes replace the 200000, so any tail left from the longer file would change the digest.
  ASSERT_TRUE(util::WriteFile(f, "abc").ok());
  EXPECT_EQ(util::FileDigest(DigestKind::SHA256, util::U8String(f)).value(), digestvectors::kSha256Abc);

  auto missing = util::FileDigest(DigestKind::MD5, util::U8String(dir / util::U8Path("没有.bin")));
  ASSERT_FALSE(missing.ok());
  // The error text must carry the file's name as readable UTF-8.
  EXPECT_NE(missing.error().text().find("没有.bin"), std::string::npos);
  fs::remove_all(dir);
}

TEST(WindowsDigest, RandomBytesDiffer) {
  unsigned char a[32] = {}, b[32] = {};
  util::RandomBytes(a, sizeof a);
  util::RandomBytes(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
  // The buffers start zeroed, so a call that reports nothing and fills nothing shows up here.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(32, '\0'));
}
