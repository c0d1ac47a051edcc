// Digests and random bytes from BCrypt.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "util/digest.h"
#include "util/fs.h"
#include "util/sys.h"

namespace fs = std::filesystem;
using util::DigestKind;

namespace {

struct Vector {
  DigestKind kind;
  const char* input;
  const char* hex;
};

// The published test vectors of each algorithm.
const Vector kVectors[] = {
    {DigestKind::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {DigestKind::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {DigestKind::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {DigestKind::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {DigestKind::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {DigestKind::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {DigestKind::SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a5"
     "38327af927da3e"},
    {DigestKind::SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
};

}  // namespace

TEST(WindowsDigest, KnownVectorsWholeAndInPieces) {
  for (const auto& v : kVectors) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(util::Digest(v.kind, v.input), v.hex);
    // Fed a byte at a time, and again after a final (the state starts anew).
    util::DigestState d(v.kind);
    d.Update("junk", 4);
    d.Reset();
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
  ASSERT_TRUE(util::WriteFile(f, "abc").ok());
  EXPECT_EQ(util::FileDigest(DigestKind::SHA256, util::U8String(f)).value(), kVectors[5].hex);

  auto missing = util::FileDigest(DigestKind::MD5, util::U8String(dir / util::U8Path("没有.bin")));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text().find("没有.bin"), std::string::npos);
  fs::remove_all(dir);
}

TEST(WindowsDigest, RandomBytesDiffer) {
  unsigned char a[32] = {}, b[32] = {};
  util::RandomBytes(a, sizeof a);
  util::RandomBytes(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(32, '\0'));
}
