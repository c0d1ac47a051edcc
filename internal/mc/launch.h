#pragma once
// The game command line, the game process with its table of running games,
// and the launch log of each instance.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cfg/cfg.h"
#include "mc/mc.h"
#include "util/result.h"

namespace mc {

// The values of ${launcher_name} and (until start-up hands over the program's
// version) ${launcher_version}.
inline constexpr std::string_view kLauncherName = "VelMoraLauncher";
inline constexpr std::string_view kDefaultLauncherVersion = "1.0.64";
void SetLauncherVersion(const std::string& version);
std::string LauncherVersion();

// Everything one game start needs.
struct LaunchOptions {
  std::shared_ptr<const mc::Version> Version;  // required
  std::string InstanceID;
  // The game version the instance plays, for the launch log; empty: the id
  // written in the last description of the chain (else the version's id).
  std::string GameVersion;
  std::string GameDir;   // the game's working folder
  std::string JavaPath;  // full path of bin/java
  int MemoryMB = 0;      // maximum heap; 0 or less: 2048
  int MinMemory = 0;     // initial heap; 0 or less: none given
  std::string JvmArgs;   // the user's extra JVM arguments, one line
  int Width = 0;         // a custom size applies only when both are 1 or more
  int Height = 0;
  bool Fullscreen = false;
  std::string ExtraArgs;  // the user's extra game arguments, one line
  bool DiscreteGPU = false;
  std::string PlayerName;
  std::string UUID;  // without hyphens
  std::string AccessToken;
  std::string UserType;  // "msa" or "legacy"
  std::string XUID;
  std::string ClientID;
  std::function<void(const std::string& line)> OnLog;  // each output line of the game
  std::vector<std::string> Notes;  // launcher lines for the head of the launch log

  // The placeholder table for one start.
  std::map<std::string, std::string> placeholders(const std::string& mcDir, const std::string& nativesDir,
                                                  const std::string& classpath) const;
};

// The Java path (JavaPath unchanged) and the argument list of the game.
struct Command {
  std::string java;
  std::vector<std::string> args;
};
util::Result<Command> BuildCommand(const LaunchOptions& o);
util::Result<Command> BuildCommand(const cfg::Paths& paths, const LaunchOptions& o);

// The class path: the client jar first, then every existing library file once,
// joined with the system's separator (":", ";" on Windows).
std::string BuildClasspath(const Version& v);
std::string BuildClasspath(const std::string& mcDir, const Version& v);

// One started game process.
struct Running {
  std::string InstanceID;
  pid_t Cmd = -1;  // the Java process
  std::chrono::system_clock::time_point Started;
  std::string LogPath;
  // Set by the process's waiter when it has ended; read them after Exited.
  bool Exited = false;
  std::optional<util::Error> ExitErr;  // none for exit code 0
};

// Starts the game: refuses a second start of the same instance, writes a fresh
// launch log, sends every output line to it and to OnLog, and fails when the
// process ends within 1.8 s.
util::Result<std::shared_ptr<Running>> Start(LaunchOptions o);
util::Result<std::shared_ptr<Running>> Start(const cfg::Paths& paths, LaunchOptions o);

bool IsRunning(const std::string& instanceID);
std::vector<std::string> RunningIDs();
// Kills the game's Java process; the waiter removes the record.
util::Status Stop(const std::string& instanceID);
// Marks an instance as being started; false when it is starting or running.
bool BeginStart(const std::string& instanceID);
void EndStart(const std::string& instanceID);

// logs/launch-<sanitised id>.log of the data directory.
std::string LaunchLogPath(const std::string& instanceID);
std::string LaunchLogPath(const std::string& dataDir, const std::string& instanceID);
// The id with \ / : * ? " < > | replaced by "_".
std::string sanitize(std::string_view id);

struct Tail {
  std::string text;
  bool ok = false;  // whether the file could be read
};
// The last n lines (0: all) of the launch log.
Tail TailLog(const std::string& instanceID, int n);
Tail TailLogFile(const std::string& path, int n);
util::Status ClearLaunchLog(const std::string& instanceID);
util::Status ClearLaunchLogFile(const std::string& path);

struct LogInfo {
  std::string path;
  bool exists = false;
  std::int64_t size = 0;
};
LogInfo LogState(const std::string& instanceID);

// A launch line for the launcher log: "[mc] " and the line. The launch road
// can pass it as OnLog.
void LogToLauncher(const std::string& line);

namespace detail {

// Fills in the placeholders of the table that occur in arg.
std::string substitute(const std::string& arg, const std::map<std::string, std::string>& table);
// Splits a line at spaces outside double quotes; quotes are dropped.
std::vector<std::string> splitArgs(std::string_view line);
// The argument line of the launch log, with session values masked.
std::string maskArgs(const std::vector<std::string>& args);
// A hint for a launch log that ended too early, or "".
std::string diagnose(std::string_view logText);
// The environment entries the game gets on top of the launcher's own.
std::map<std::string, std::string> launchEnv(const std::string& javaPath, bool discreteGPU);
// Replaces every occurrence of secret by "***" (values under 8 characters
// are left alone, as the launcher log's masking does).
std::string maskSecret(std::string text, const std::string& secret);

// The writer between the game's output and the launch log.
class LogSink {
 public:
  LogSink(std::FILE* file, std::function<void(const std::string&)> onLine, std::string secret);
  ~LogSink();
  // Takes every byte; hands on each complete line.
  void Write(const char* data, size_t n);
  // Hands on an unfinished last line.
  void Flush();
  // Writes launcher text straight into the file.
  void WriteRaw(std::string_view text);
  // Closes the file; later lines reach only the callback.
  void Close();

 private:
  void emit(std::string line, bool keepEmpty);
  std::mutex mu_;
  std::string buf_;
  std::FILE* file_;
  std::function<void(const std::string&)> onLine_;
  std::string secret_;
};

}  // namespace detail
}  // namespace mc
