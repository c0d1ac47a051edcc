#pragma once
// Shared set-up of the download tests.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "netx/netx.h"

namespace nettest {

inline std::string Digest(const std::string& data, const EVP_MD* md) {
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
// The whole file (empty when it cannot be read); fast also for large files
// in unoptimised builds.
inline std::string Slurp(const std::string& path) {
  std::string out;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fseek(f, 0, SEEK_END);
    long n = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    if (n > 0) {
      out.resize(static_cast<size_t>(n));
      out.resize(std::fread(out.data(), 1, out.size(), f));
    }
    std::fclose(f);
  }
  return out;
}

inline std::string Sha1(const std::string& d) { return Digest(d, EVP_sha1()); }
inline std::string Sha256(const std::string& d) { return Digest(d, EVP_sha256()); }

// Direct connections, no proxy from the machine's environment, and short
// waits between attempts unless a test is about those waits.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                          "no_proxy", "NO_PROXY", "VELMORA_ENDPOINTS"})
      ::unsetenv(v);
    netx::ReloadEndpoints();
    netx::SetProxy("");
    netx::Tuning t;
    t.idle = std::chrono::milliseconds(3000);
    t.getStep = std::chrono::milliseconds(20);
    t.downloadStep = std::chrono::milliseconds(20);
    netx::SetTuning(t);
  }
  void TearDown() override {
    netx::SetTuning(netx::Tuning{});
    netx::SetProxy("");
  }
};

}  // namespace nettest
