#pragma once
// The published test vectors of each digest, shared by the Linux tests and
// the Windows ones (OpenSSL there, BCrypt here: the same answers either way).
#include "util/digest.h"

namespace digestvectors {

struct Vector {
  util::DigestKind kind;
  const char* input;
  const char* hex;
};

inline constexpr Vector kAll[] = {
    {util::DigestKind::MD5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {util::DigestKind::MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {util::DigestKind::SHA1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {util::DigestKind::SHA1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {util::DigestKind::SHA256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {util::DigestKind::SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {util::DigestKind::SHA512, "",
     "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f63b931bd47417a81a5"
     "38327af927da3e"},
    {util::DigestKind::SHA512, "abc",
     "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e"
     "2a9ac94fa54ca49f"},
};

// SHA-256 of "abc", for the tests that digest a file holding it.
inline constexpr const char* kSha256Abc = kAll[5].hex;

}  // namespace digestvectors
