#pragma once
// A real launcher server for route tests: started on 127.0.0.1 (random
// port) with a client for it, its log lines kept for the test if asked.
#include <httplib.h>

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/api.h"

namespace testsupport {

// Keeps every log line s writes in logs (under mu).
inline void KeepLogs(api::Server& s, std::mutex& mu, std::vector<std::string>& logs) {
  s.Logs = [&mu, &logs](const std::string& line) {
    std::lock_guard lk(mu);
    logs.push_back(line);
  };
}

// Starts s; a client for it with the read timeout given, or null (the
// failure recorded) when the server did not start.
inline std::unique_ptr<httplib::Client> StartOnLoopback(api::Server& s, int readTimeoutSeconds) {
  auto base = s.Start("127.0.0.1:0");
  if (!base.ok()) {
    ADD_FAILURE() << base.error().text();
    return nullptr;
  }
  auto client = std::make_unique<httplib::Client>("127.0.0.1", s.port());
  client->set_read_timeout(readTimeoutSeconds, 0);
  return client;
}

}  // namespace testsupport
