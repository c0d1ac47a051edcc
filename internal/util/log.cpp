#include "util/log.h"

#include <cstdio>
#include <mutex>
#include <set>

#include "util/strings.h"

namespace util {

namespace {
std::mutex sinkMu;
LogSink sink;

std::mutex secretMu;
std::multiset<std::string>& secrets() {
  static auto* s = new std::multiset<std::string>();  // never destroyed: threads may log during exit
  return *s;
}
}  // namespace

void SetLogSink(LogSink s) {
  std::lock_guard lk(sinkMu);
  sink = std::move(s);
}

void LogLine(std::string_view text) {
  std::string line = NowLocal("%Y/%m/%d %H:%M:%S ");
  line += MaskSecrets(std::string(text));
  if (line.empty() || line.back() != '\n') line += '\n';
  LogSink s;
  {
    std::lock_guard lk(sinkMu);
    s = sink;
  }
  if (s) {
    s(line);
  } else {
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
}

void RegisterSecret(std::string_view secret) {
  if (secret.size() < 8) return;
  std::lock_guard lk(secretMu);
  secrets().emplace(secret);
}

void ForgetSecret(std::string_view secret) {
  std::lock_guard lk(secretMu);
  auto it = secrets().find(std::string(secret));
  if (it != secrets().end()) secrets().erase(it);
}

std::string MaskSecrets(std::string text) {
  std::lock_guard lk(secretMu);
  for (auto it = secrets().rbegin(); it != secrets().rend(); ++it) text = ReplaceAll(std::move(text), *it, "***");
  return text;
}

}  // namespace util
