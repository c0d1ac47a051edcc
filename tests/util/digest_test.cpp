// Digests through the running state and the system's random bytes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "digest_vectors.h"
#include "support/sandbox.h"
#include "util/digest.h"
#include "util/fs.h"

using util::DigestKind;

TEST(Digests, KnownVectorsWholeInPiecesAndAfterReset) {
  for (const auto& v : digestvectors::kAll) {
    SCOPED_TRACE(v.hex);
    EXPECT_EQ(util::Digest(v.kind, v.input), v.hex);
    util::DigestState d(v.kind);
    // Reset must drop what was fed before it, or the junk would change the digest.
    d.Update("junk", 4);
    d.Reset();
    // One byte at a time: the result may not depend on how the input is divided. The empty vectors
    // skip the loop and test a final without updates.
    for (const char* p = v.input; *p; ++p) d.Update(p, 1);
    EXPECT_EQ(d.FinalHex(), v.hex);
    // A final starts the state again.
    d.Update(v.input, std::char_traits<char>::length(v.input));
    EXPECT_EQ(d.FinalHex(), v.hex);
  }
}

TEST(Digests, FilesAcrossReadBlocksAndMissingFiles) {
  testsupport::Sandbox box;
  std::string data(200000, 'x');
  // One differing byte deep in the file makes the digest depend on position, so blocks read out of
  // order would show.
  data[123456] = 'y';
  auto f = box.root() / "big.bin";
  ASSERT_TRUE(util::WriteFile(f, data).ok());
  EXPECT_EQ(util::FileDigest(DigestKind::SHA512, f.string()).value(), util::Digest(DigestKind::SHA512, data));
  auto missing = util::FileDigest(DigestKind::SHA1, (box.root() / "none.bin").string());
  ASSERT_FALSE(missing.ok());
  // The error has to name the file.
  EXPECT_NE(missing.error().text().find("none.bin"), std::string::npos);
}

TEST(Digests, RandomBytesDiffer) {
  unsigned char a[32] = {}, b[32] = {};
  util::RandomBytes(a, sizeof a);
  util::RandomBytes(b, sizeof b);
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(reinterpret_cast<char*>(b), 32));
  // A buffer left untouched would still be zeros.
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 32), std::string(32, '\0'));
}
