#pragma once
// The process-wide logger. Each call hands the sink one whole line that starts
// with the local date and time ("2026/12/15 08:00:00 ") and ends with '\n'.
// Registered secrets are masked in every line.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/core.h>

namespace util {

using LogSink = std::function<void(std::string_view line)>;

// Installs the sink (nullptr: standard error).
void SetLogSink(LogSink sink);

void LogLine(std::string_view text);

template <class... A>
void Logf(fmt::format_string<A...> f, A&&... a) {
  LogLine(fmt::format(f, std::forward<A>(a)...));
}

// Secrets (tokens, keys) that must never reach a log line or an error text.
// Values shorter than 8 characters are ignored so that masking never eats
// ordinary words.
void RegisterSecret(std::string_view secret);
void ForgetSecret(std::string_view secret);
std::string MaskSecrets(std::string text);

}  // namespace util
