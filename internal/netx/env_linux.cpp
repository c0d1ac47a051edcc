/*
 * Implements the environment and thread-name helpers for Linux, where EnvUTF8 passes the
 * variable's bytes through unconverted.
 */
#include <pthread.h>

#include <cstdlib>

#include "netx/env.h"

namespace netx::detail {

std::optional<std::string> EnvUTF8(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

void NameThread(const char* name) { (void)::pthread_setname_np(::pthread_self(), name); }

}  // namespace netx::detail
