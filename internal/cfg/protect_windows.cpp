// Secrets at rest on Windows: the per-user data protection of the system
// (DPAPI, the current user's key, never a prompt). A value protected by
// another user or on another machine, or one protected on Linux, cannot be
// turned back here and reads as empty (Load), so the user signs in again.
#include <windows.h>

#include <dpapi.h>

#include <string>

#include "cfg/cfg_internal.h"
#include "util/strings.h"

namespace cfg::detail {

using util::Error;

namespace {

// Extra entropy the protection is bound to besides the user's key: a blob
// another program of the same user protected does not open as one of these.
const char kEntropy[] = "VelMora launcher secret";

DATA_BLOB entropy() {
  return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1), reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

std::string takeBlob(DATA_BLOB& b) {
  std::string out(reinterpret_cast<const char*>(b.pbData), b.cbData);
  SecureZeroMemory(b.pbData, b.cbData);
  LocalFree(b.pbData);
  return out;
}

}  // namespace

bool IsProtected(std::string_view v) {
  return v.starts_with(kWindowsProtectedPrefix) || v.starts_with(kLinuxProtectedPrefix);
}

util::Result<std::string> SecretKey(bool) { return std::string(); }

util::Result<std::string> Protect(std::string_view clear, const std::string&) {
  DATA_BLOB in{static_cast<DWORD>(clear.size()), reinterpret_cast<BYTE*>(const_cast<char*>(clear.data()))};
  DATA_BLOB extra = entropy();
  DATA_BLOB out{};
  if (!CryptProtectData(&in, L"VelMora", &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Error("加密失败");
  return std::string(kWindowsProtectedPrefix) + util::Base64Encode(takeBlob(out));
}

util::Result<std::string> Unprotect(std::string_view stored, const std::string&) {
  if (!stored.starts_with(kWindowsProtectedPrefix)) return Error("不是受保护的值");
  auto raw = util::Base64Decode(stored.substr(kWindowsProtectedPrefix.size()));
  if (!raw || raw->empty()) return Error("受保护的值已损坏");
  DATA_BLOB in{static_cast<DWORD>(raw->size()), reinterpret_cast<BYTE*>(raw->data())};
  DATA_BLOB extra = entropy();
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
    return Error("解密失败");
  return takeBlob(out);
}

}  // namespace cfg::detail
