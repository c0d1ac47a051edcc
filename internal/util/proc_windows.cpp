// Child processes on Windows: CreateProcessW with one command line quoted so
// that the child's C runtime (and CommandLineToArgvW) gives back exactly the
// argument vector, no console window, and only the pipe ends meant for the
// child inherited (PROC_THREAD_ATTRIBUTE_HANDLE_LIST).
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "util/fs.h"
#include "util/proc.h"
#include "util/strings.h"
#include "util/sys.h"
#include "util/wide.h"
#include "util/winproc.h"

namespace util {

// ---------------------------------------------------------------------------
// The tracked children

namespace winproc {

namespace {

struct Tracked {
  HANDLE process = nullptr;
  HANDLE job = nullptr;
};

std::mutex& trackMu() {
  static auto* m = new std::mutex;  // never destroyed: watcher threads may outlive exit
  return *m;
}
std::map<pid_t, Tracked>& tracked() {
  static auto* m = new std::map<pid_t, Tracked>;
  return *m;
}

// The handle of a tracked child, or one opened for an untracked id (which
// then becomes tracked, so Reap closes it).
HANDLE handleOf(pid_t pid) {
  std::lock_guard l(trackMu());
  auto it = tracked().find(pid);
  if (it != tracked().end()) return it->second.process;
  HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE,
                         static_cast<DWORD>(pid));
  if (!h) return nullptr;
  tracked()[pid] = Tracked{h, nullptr};
  return h;
}

}  // namespace

void Track(pid_t pid, void* process, void* job) {
  std::lock_guard l(trackMu());
  tracked()[pid] = Tracked{static_cast<HANDLE>(process), static_cast<HANDLE>(job)};
}

bool WaitEnd(pid_t pid) {
  // Only the one waiter closes the handle (in Reap), so it stays valid here.
  HANDLE h = handleOf(pid);
  if (!h) return false;
  WaitForSingleObject(h, INFINITE);
  return true;
}

int Reap(pid_t pid) {
  Tracked t;
  {
    std::lock_guard l(trackMu());
    auto it = tracked().find(pid);
    if (it == tracked().end()) return -1;
    t = it->second;
    tracked().erase(it);
  }
  WaitForSingleObject(t.process, INFINITE);
  DWORD code = 0;
  int out = GetExitCodeProcess(t.process, &code) ? static_cast<int>(code) : -1;
  CloseHandle(t.process);
  if (t.job) CloseHandle(t.job);
  return out;
}

void Terminate(pid_t pid, bool group) {
  // Under the lock, so Reap cannot close the handles in between.
  std::lock_guard l(trackMu());
  auto it = tracked().find(pid);
  if (it == tracked().end()) return;
  if (group && it->second.job) TerminateJobObject(it->second.job, kKilledExitCode);
  TerminateProcess(it->second.process, kKilledExitCode);
}

}  // namespace winproc

// ---------------------------------------------------------------------------
// Programs and the environment

namespace {

bool isFile(const fs::path& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

std::vector<std::wstring> splitW(const std::wstring& s, wchar_t sep) {
  std::vector<std::wstring> out;
  size_t start = 0;
  for (;;) {
    size_t pos = s.find(sep, start);
    out.push_back(s.substr(start, pos == std::wstring::npos ? std::wstring::npos : pos - start));
    if (pos == std::wstring::npos) break;
    start = pos + 1;
  }
  return out;
}

// The extensions a bare program name may be missing (PATHEXT), lower-case.
std::vector<std::wstring> programExts() {
  std::wstring pe = EnvW(L"PATHEXT");
  std::vector<std::wstring> out;
  for (auto& e : splitW(pe, L';')) {
    if (e.empty()) continue;
    if (e[0] != L'.') e.insert(e.begin(), L'.');
    for (auto& c : e) c = static_cast<wchar_t>(std::towlower(c));
    out.push_back(e);
  }
  if (out.empty()) out = {L".com", L".exe", L".bat", L".cmd"};
  return out;
}

// p as named when it has an extension and exists, else p with the first
// PATHEXT extension that exists.
std::optional<fs::path> findProgram(const fs::path& p, const std::vector<std::wstring>& exts) {
  if (p.has_extension() && isFile(p)) return p;
  for (auto& e : exts) {
    fs::path q = p;
    q += e;
    if (isFile(q)) return q;
  }
  return std::nullopt;
}

bool isBatch(const std::string& prog) {
  std::string low = ToLower(prog);
  return EndsWith(low, ".bat") || EndsWith(low, ".cmd");
}

// A batch file runs through cmd.exe, which reads its command line with rules
// of its own (%VAR%, ^, &, |): an argument holding those could run commands,
// so such a call is refused rather than quoted in a way cmd might undo.
bool safeForBatch(const std::string& arg) { return arg.find_first_of("%^&|<>!\"\r\n") == std::string::npos; }

std::wstring envKey(const std::wstring& entry) {
  // Entries such as "=C:=C:\dir" (the current folder of each drive) have a
  // name that starts with '='.
  size_t eq = entry.find(L'=', 1);
  return entry.substr(0, eq);
}

bool sameKey(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// The launcher's environment with setEnv and unsetEnv applied (names
// compared without regard to case, as Windows does), sorted by name without
// regard to case as CreateProcessW expects; empty when nothing changes.
std::wstring environmentBlock(const SpawnOptions& opts) {
  if (opts.setEnv.empty() && opts.unsetEnv.empty()) return {};
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* p = env; *p; p += wcslen(p) + 1) entries.emplace_back(p);
    FreeEnvironmentStringsW(env);
  }
  std::vector<std::wstring> drop;
  for (auto& [k, v] : opts.setEnv) drop.push_back(Wide(k));
  for (auto& k : opts.unsetEnv) drop.push_back(Wide(k));
  std::erase_if(entries, [&](const std::wstring& e) {
    std::wstring k = envKey(e);
    return std::any_of(drop.begin(), drop.end(), [&](const std::wstring& d) { return sameKey(k, d); });
  });
  for (auto& [k, v] : opts.setEnv) entries.push_back(Wide(k) + L"=" + Wide(v));
  std::stable_sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    std::wstring ka = envKey(a), kb = envKey(b);
    return CompareStringOrdinal(ka.data(), static_cast<int>(ka.size()), kb.data(), static_cast<int>(kb.size()),
                                TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (auto& e : entries) {
    block += e;
    block += L'\0';
  }
  if (entries.empty()) block += L'\0';
  block += L'\0';
  return block;
}

// Handles made for one start, closed when it is over.
struct HandleSet {
  std::vector<HANDLE> owned;
  HANDLE add(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE) owned.push_back(h);
    return h;
  }
  ~HandleSet() {
    for (HANDLE h : owned) CloseHandle(h);
  }
};

HANDLE openNul(bool write, SECURITY_ATTRIBUTES* inherit) {
  return CreateFileW(L"NUL", write ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, inherit,
                     OPEN_EXISTING, 0, nullptr);
}

// An inheritable copy of one of the launcher's own standard handles, or NUL
// when it has none (a program without a console).
HANDLE inheritStd(DWORD which, SECURITY_ATTRIBUTES* inherit) {
  HANDLE h = GetStdHandle(which);
  HANDLE dup = nullptr;
  if (h && h != INVALID_HANDLE_VALUE &&
      DuplicateHandle(GetCurrentProcess(), h, GetCurrentProcess(), &dup, 0, TRUE, DUPLICATE_SAME_ACCESS))
    return dup;
  return openNul(true, inherit);
}

int toFd(HANDLE h, int flags) {
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), flags | _O_BINARY);
  if (fd < 0) CloseHandle(h);
  return fd;
}

}  // namespace

std::optional<std::string> LookPath(const std::string& name) {
  if (name.empty()) return std::nullopt;
  auto exts = programExts();
  if (name.find_first_of("/\\:") != std::string::npos) {
    if (auto p = findProgram(U8Path(name), exts)) return U8String(*p);
    return std::nullopt;
  }
  for (auto& dir : splitW(EnvW(L"PATH"), L';')) {
    if (dir.size() >= 2 && dir.front() == L'"' && dir.back() == L'"') dir = dir.substr(1, dir.size() - 2);
    if (dir.empty()) continue;
    if (auto p = findProgram(fs::path(dir) / U8Path(name), exts)) return U8String(*p);
  }
  return std::nullopt;
}

// Nothing to raise: the local API's connections are Winsock sockets, which
// no per-process soft limit caps the way RLIMIT_NOFILE does on Linux, and
// the C runtime's own descriptors are used only for files and pipes.
void RaiseOpenFileLimit() {}

// A new file or folder takes the access list of the folder it is made in;
// there are no mode bits to narrow.
void KeepNewFilesPrivate() {}
void MakeTreePrivate(const std::string&, int, const std::vector<std::string>&) {}

Result<std::string> ExecutablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return Error(WinErrorText(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      return Narrow(buf);
    }
    buf.resize(buf.size() * 2);
  }
}

Result<Child> Spawn(const SpawnOptions& opts) {
  if (opts.argv.empty()) return Error("没有要启动的程序");
  auto prog = LookPath(opts.argv[0]);
  if (!prog) return Error(fmt::format("exec: \"{}\": executable file not found in %PATH%", opts.argv[0]));
  if (isBatch(*prog) && !std::all_of(opts.argv.begin() + 1, opts.argv.end(), safeForBatch))
    return Error(fmt::format("exec: \"{}\": 批处理文件的参数含有特殊字符", opts.argv[0]));

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HandleSet childEnds;  // the child's copies; ours are closed once it runs
  HANDLE outRead = nullptr, inWrite = nullptr;
  HANDLE hOut = nullptr, hErr = nullptr, hIn = nullptr;
  auto fail = [&](const char* what) {
    DWORD e = GetLastError();
    if (outRead) CloseHandle(outRead);
    if (inWrite) CloseHandle(inWrite);
    return Error(fmt::format("{} {}: {}", what, *prog, WinErrorText(e)));
  };
  if (opts.captureOutput) {
    HANDLE w = nullptr;
    if (!CreatePipe(&outRead, &w, &inherit, 0)) return fail("pipe");
    childEnds.add(w);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    hOut = hErr = w;
  } else if (opts.quiet) {
    hOut = hErr = childEnds.add(openNul(true, &inherit));
  } else {
    hOut = childEnds.add(inheritStd(STD_OUTPUT_HANDLE, &inherit));
    hErr = childEnds.add(inheritStd(STD_ERROR_HANDLE, &inherit));
  }
  if (opts.stdinPipe) {
    HANDLE r = nullptr;
    if (!CreatePipe(&r, &inWrite, &inherit, 0)) return fail("pipe");
    childEnds.add(r);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
    hIn = r;
  } else {
    hIn = childEnds.add(openNul(false, &inherit));
  }
  if (hOut == INVALID_HANDLE_VALUE || hErr == INVALID_HANDLE_VALUE || hIn == INVALID_HANDLE_VALUE) return fail("open NUL");

  // Exactly these handles reach the child, whatever else of the launcher's
  // is inheritable at this moment.
  std::vector<HANDLE> pass;
  for (HANDLE h : {hIn, hOut, hErr})
    if (std::find(pass.begin(), pass.end(), h) == pass.end()) pass.push_back(h);
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attrBuf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &size)) return fail("fork/exec");
  std::unique_ptr<std::remove_pointer_t<LPPROC_THREAD_ATTRIBUTE_LIST>, decltype(&DeleteProcThreadAttributeList)>
      attrGuard(attrs, &DeleteProcThreadAttributeList);
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, pass.data(), pass.size() * sizeof(HANDLE),
                                 nullptr, nullptr))
    return fail("fork/exec");

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = hIn;
  si.StartupInfo.hStdOutput = hOut;
  si.StartupInfo.hStdError = hErr;
  si.lpAttributeList = attrs;

  // No console window for console programs; a program with windows of its
  // own (the game) still shows them. A child of its own group starts
  // suspended, so it is inside its job before it can start anything.
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (opts.newSession) flags |= CREATE_NEW_PROCESS_GROUP | CREATE_SUSPENDED;
  std::wstring app = Wide(*prog);
  std::wstring cmd = CommandLine(Wide(opts.argv[0]), {opts.argv.begin() + 1, opts.argv.end()});
  std::wstring env = environmentBlock(opts);
  std::wstring cwd = opts.cwd.empty() ? std::wstring() : U8Path(opts.cwd).wstring();
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, TRUE, flags, env.empty() ? nullptr : env.data(),
                      cwd.empty() ? nullptr : cwd.c_str(), &si.StartupInfo, &pi))
    return fail("fork/exec");

  HANDLE job = nullptr;
  if (opts.newSession) {
    // The job holds the child and everything it starts, so a group kill
    // ends them all; without one (the system refuses) only the child goes.
    job = CreateJobObjectW(nullptr, nullptr);
    if (job && !AssignProcessToJobObject(job, pi.hProcess)) {
      CloseHandle(job);
      job = nullptr;
    }
    ResumeThread(pi.hThread);
  }
  CloseHandle(pi.hThread);
  const auto pid = static_cast<pid_t>(pi.dwProcessId);
  winproc::Track(pid, pi.hProcess, job);

  Child c;
  c.pid = pid;
  if (outRead) c.outFd = toFd(outRead, _O_RDONLY);
  if (inWrite) c.inFd = toFd(inWrite, _O_WRONLY);
  return c;
}

int Wait(pid_t pid) {
  if (!winproc::WaitEnd(pid)) return -1;
  return winproc::Reap(pid);
}

Result<RunResult> Run(const SpawnOptions& opts, int timeoutMs) {
  SpawnOptions o = opts;
  o.captureOutput = true;
  auto c = Spawn(o);
  if (!c) return c.error();
  // A pipe cannot be waited on with a time limit: a reader thread gathers
  // the output, and this one waits for it to see the end.
  struct Gathered {
    std::mutex mu;
    std::condition_variable cv;
    std::string output;
    bool done = false;
  };
  auto g = std::make_shared<Gathered>();
  std::thread reader([g, fd = c->outFd] {
    char buf[8192];
    for (;;) {
      int n = ::_read(fd, buf, sizeof buf);
      if (n <= 0) break;
      std::lock_guard l(g->mu);
      g->output.append(buf, static_cast<size_t>(n));
    }
    ::_close(fd);
    std::lock_guard l(g->mu);
    g->done = true;
    g->cv.notify_all();
  });
  bool ended;
  {
    std::unique_lock l(g->mu);
    if (timeoutMs > 0)
      ended = g->cv.wait_for(l, std::chrono::milliseconds(timeoutMs), [&] { return g->done; });
    else
      ended = (g->cv.wait(l, [&] { return g->done; }), true);
  }
  if (!ended) {
    winproc::Terminate(c->pid, true);
    Wait(c->pid);
    // The pipe ends with the child, unless something it started still holds
    // it: then the reader is left to finish on its own.
    std::unique_lock l(g->mu);
    bool readerDone = g->cv.wait_for(l, std::chrono::seconds(2), [&] { return g->done; });
    l.unlock();
    if (readerDone)
      reader.join();
    else
      reader.detach();
    return Error(fmt::format("{}: 超时", opts.argv[0]));
  }
  reader.join();
  RunResult r;
  r.output = std::move(g->output);
  r.exitCode = Wait(c->pid);
  return r;
}

}  // namespace util
