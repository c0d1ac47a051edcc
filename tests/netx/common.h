#pragma once
// Shared set-up of the download tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "netx/netx.h"
#include "support/digest.h"
#include "support/redirect.h"

namespace nettest {

using testsupport::Sha1;
using testsupport::Sha256;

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

// Direct connections, no proxy from the machine's environment, and short
// waits between attempts unless a test is about those waits.
class NetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::unsetenv("VELMORA_ENDPOINTS");
    netx::ReloadEndpoints();
    testsupport::DirectNet(testsupport::QuickTuning(std::chrono::milliseconds(20)));
  }
  void TearDown() override {
    netx::SetTuning(netx::Tuning{});
    netx::SetProxy("");
  }
};

}  // namespace nettest
