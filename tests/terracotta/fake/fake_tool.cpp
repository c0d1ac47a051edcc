// A stand-in for the multiplayer tool: started as "<exe> --hmcl2 <port file>",
// it serves a small HTTP API on 127.0.0.1 and writes {"port": N} to the port
// file. Environment variables choose how it misbehaves:
//   FAKE_TC_LAUNCHES   file: one line per start, "<pid>\t<cwd>\t<arg1>\t<arg2>..."
//   FAKE_TC_REQUESTS   file: one line per request, its target as sent
//   FAKE_TC_BAD_PORTS  port-file texts written first, 250 ms apart, split by "|"
//   FAKE_TC_NO_PORT    set: the port file is never written
//   FAKE_TC_STATE_STATUS / FAKE_TC_STATE_BODY   the reply of /state
//   FAKE_TC_REFUSE     a path whose requests are answered 400 "refused"
//   FAKE_TC_PANIC      "ignore": /panic is answered but the tool runs on;
//                      otherwise the tool ends after answering it
//   FAKE_TC_LIFETIME_MS  the tool ends by itself after that many milliseconds
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::mutex logMu;
void appendLine(const std::string& file, const std::string& line) {
  if (file.empty()) return;
  std::lock_guard l(logMu);
  std::ofstream out(file, std::ios::app);
  out << line << "\n";
}

// Whole files only: the launcher polls the port file while it is written.
void writeAtomic(const std::string& path, const std::string& text) {
  std::string tmp = path + ".fake-tmp";
  {
    std::ofstream out(tmp, std::ios::trunc);
    out << text;
  }
  std::filesystem::rename(tmp, path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::string(argv[1]) != "--hmcl2") {
    std::fprintf(stderr, "usage: %s --hmcl2 <port file>\n", argv[0]);
    return 2;
  }
  const std::string portFile = argv[2];
  {
    std::string line = std::to_string(::getpid()) + "\t" + std::filesystem::current_path().string();
    for (int i = 1; i < argc; i++) line += std::string("\t") + argv[i];
    appendLine(env("FAKE_TC_LAUNCHES"), line);
  }
  const std::string requests = env("FAKE_TC_REQUESTS");
  const std::string refuse = env("FAKE_TC_REFUSE");
  const bool ignorePanic = env("FAKE_TC_PANIC") == "ignore";
  const int stateStatus = env("FAKE_TC_STATE_STATUS").empty() ? 200 : std::atoi(env("FAKE_TC_STATE_STATUS").c_str());
  std::string stateBody = env("FAKE_TC_STATE_BODY");
  if (stateBody.empty()) stateBody = R"({"state":"waiting","index":0})";

  httplib::Server svr;
  svr.set_keep_alive_max_count(1);
  svr.Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    appendLine(requests, req.target);
    if (!refuse.empty() && req.path == refuse) {
      res.status = 400;
      res.set_content("refused", "text/plain");
      return;
    }
    if (req.path == "/meta") {
      res.set_content(R"({"version":"fake"})", "application/json");
    } else if (req.path == "/state") {
      res.status = stateStatus;
      res.set_content(stateBody, "application/json");
    } else if (req.path == "/panic") {
      res.set_content("{}", "application/json");
      if (!ignorePanic)
        std::thread([&svr] {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          svr.stop();
        }).detach();
    } else {
      res.set_content("{}", "application/json");
    }
  });
  int port = svr.bind_to_any_port("127.0.0.1");
  if (port <= 0) return 3;

  if (!env("FAKE_TC_LIFETIME_MS").empty()) {
    int ms = std::atoi(env("FAKE_TC_LIFETIME_MS").c_str());
    std::thread([ms] {
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      std::_Exit(0);
    }).detach();
  }
  std::thread writer([&] {
    std::string bad = env("FAKE_TC_BAD_PORTS");
    size_t from = 0;
    while (!bad.empty() && from <= bad.size()) {
      size_t bar = bad.find('|', from);
      std::string text = bad.substr(from, bar == std::string::npos ? std::string::npos : bar - from);
      writeAtomic(portFile, text);
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
      if (bar == std::string::npos) break;
      from = bar + 1;
    }
    if (env("FAKE_TC_NO_PORT").empty()) writeAtomic(portFile, "{\"port\": " + std::to_string(port) + ", \"pid\": 1}");
  });
  svr.listen_after_bind();
  writer.join();
  return 0;
}
