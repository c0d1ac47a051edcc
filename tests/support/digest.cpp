#include "support/digest.h"

#include <openssl/evp.h>

namespace testsupport {

namespace {

std::string Hex(const std::string& data, const EVP_MD* md) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, md, nullptr);
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < len; i++) {
    s += hex[out[i] >> 4];
    s += hex[out[i] & 15];
  }
  return s;
}

}  // namespace

std::string Sha1(const std::string& data) { return Hex(data, EVP_sha1()); }
std::string Sha256(const std::string& data) { return Hex(data, EVP_sha256()); }
std::string Sha512(const std::string& data) { return Hex(data, EVP_sha512()); }

}  // namespace testsupport
