// The entry point's Windows pieces: the single-instance guard across two
// processes, the flags, the browser's choice, the icon, the close hook.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "app/app.h"
#include "app/icon.h"
#include "app/window.h"
#include "tray/tray.h"
#include "util/fs.h"
#include "util/sys.h"
#include "util/wide.h"

namespace fs = std::filesystem;

namespace {

// GetModuleFileNameW returns the length without the terminator, so the string is built from
// exactly n characters of the 520-character buffer.
std::wstring selfPath() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetModuleFileNameW(nullptr, buf, static_cast<DWORD>(std::size(buf)));
  return std::wstring(buf, n);
}

// Runs this test program again with one test selected; its exit code.
DWORD runSelf(const std::wstring& filter) {
  // The quotes keep a path with spaces as one argument. CreateProcessW may write into its command
  // line, so cmd is a local, writable string. The flag for disabled tests is needed because the
  // child test's name starts with DISABLED_.
  std::wstring exe = selfPath();
  std::wstring cmd = L"\"" + exe + L"\" --gtest_also_run_disabled_tests --gtest_filter=" + filter;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // 9999 and 9998 tell a failed start and an unread exit code apart from a test result, since
  // gtest exits with 0 or 1. A child still running after 60 seconds reads as STILL_ACTIVE (259),
  // which is not 0 either.
  if (!CreateProcessW(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return 9999;
  WaitForSingleObject(pi.hProcess, 60000);
  DWORD code = 9998;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

// Sets a variable of this process for the object's lifetime. The name is copied because the
// destructor needs it again; passing nullptr there deletes the variable.
struct EnvVar {
  std::wstring name;
  EnvVar(const wchar_t* n, const std::wstring& v) : name(n) { SetEnvironmentVariableW(n, v.c_str()); }
  ~EnvVar() { SetEnvironmentVariableW(name.c_str(), nullptr); }
};

// Removes what an earlier run left before creating the folder, because the browser tests start
// from folders without any executable.
fs::path freshDir(const std::string& name) {
  fs::path d = fs::temp_directory_path() / util::U8Path(name);
  fs::remove_all(d);
  fs::create_directories(d);
  return d;
}

// The ASSERT returns from this function only. The calling test goes on and fails at its own
// checks.
void touch(const fs::path& p) {
  fs::create_directories(p.parent_path());
  ASSERT_TRUE(util::WriteFile(p, "MZ").ok());
}

// Wine without a display driver creates no windows at all; what needs one
// is skipped there, not passed.
bool windowsAvailable() {
  // The probe runs once per process and its answer is kept. It uses the system's STATIC class, so
  // no class has to be registered, and without WS_VISIBLE nothing appears on the screen.
  static const bool ok = [] {
    HWND h = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (h) DestroyWindow(h);
    return h != nullptr;
  }();
  return ok;
}

}  // namespace

// Run only as the second process of the test below.
TEST(SingleInstanceChild, DISABLED_SecondCopyIsRefused) { EXPECT_FALSE(app::ensureSingleInstance()); }

TEST(SingleInstance, SecondProcessIsRefusedAndWakesTheFirst) {
  std::mutex mu;
  std::condition_variable cv;
  int wakes = 0;
  // The handler is set before this process becomes the first instance, so a wake sent by the child
  // finds it in place. The mutex guards the counter in case the wake arrives on another thread.
  app::setWakeHandler([&] {
    std::lock_guard lk(mu);
    ++wakes;
    cv.notify_all();
  });
  ASSERT_TRUE(app::ensureSingleInstance());
  // Exit code 0 means the child's EXPECT_FALSE held, so the second copy was refused. Keep the
  // filter equal to the child test's name: by default gtest also exits with 0 when no test
  // matches.
  EXPECT_EQ(runSelf(L"SingleInstanceChild.DISABLED_SecondCopyIsRefused"), 0u);
  if (!windowsAvailable()) GTEST_SKIP() << "no windows here: the broadcast wake has no window to reach";
  std::unique_lock lk(mu);
  // The predicate also accepts a wake that came before this wait began. The lock is taken only
  // after the child has ended, so the handler was free to count meanwhile.
  EXPECT_TRUE(cv.wait_for(lk, std::chrono::seconds(10), [&] { return wakes > 0; }));
  app::setWakeHandler(nullptr);
}

TEST(Flags, ParseAsOnLinux) {
  // An exitCode of -1 means the program goes on with the parsed flags; 0 or more means it ends
  // with that code and prints the usage. One dash or two are equal, 0x1F is read as hexadecimal
  // 31, and parsing stops at the first plain word: after "rest", "-float" is ignored and floatMode
  // stays false.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    int port;
    bool floatMode, floatTop;
  } cases[] = {
      {{"--float", "--port", "0x1F", "--float-top=false"}, -1, 31, true, false},
      {{"-port=8080", "rest", "-float"}, -1, 8080, false, true},
      {{"-port"}, 2, 0, false, true},
      {{"-nosuch"}, 2, 0, false, true},
      {{"-h"}, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    auto r = app::ParseFlags(c.args, "velmora-launcher.exe");
    SCOPED_TRACE(c.args.front());
    EXPECT_EQ(r.exitCode, c.exitCode);
    if (c.exitCode >= 0) {
      EXPECT_NE(r.output.find("Usage of velmora-launcher.exe:"), std::string::npos);
      // The remaining columns of the ending cases are fillers and are not compared.
      continue;
    }
    EXPECT_EQ(r.flags.port, c.port);
    EXPECT_EQ(r.flags.floatMode, c.floatMode);
    EXPECT_EQ(r.flags.floatTop, c.floatTop);
  }
}

TEST(Browser, EdgeBeforeChromeFromTheInstallFolders) {
  fs::path x86 = freshDir("柚岚-pf86"), pf = freshDir("柚岚-pf");
  EnvVar a(L"ProgramFiles(x86)", x86.wstring()), b(L"ProgramFiles", pf.wstring());
  EXPECT_TRUE(app::browserCandidates().empty());
  touch(pf / "Google" / "Chrome" / "Application" / "chrome.exe");
  auto one = app::browserCandidates();
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(util::U8Path(one[0]), pf / "Google" / "Chrome" / "Application" / "chrome.exe");
  // Edge is added after Chrome and still has to come first, so the order follows the browser and
  // not the time of installation.
  touch(x86 / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  auto two = app::browserCandidates();
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(util::U8Path(two[0]), x86 / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  EXPECT_EQ(util::U8Path(two[1]), pf / "Google" / "Chrome" / "Application" / "chrome.exe");
}

TEST(Browser, AppPathsRegistrationFindsABrowserElsewhere) {
  fs::path empty = freshDir("柚岚-none"), other = freshDir("柚岚-other");
  // Both variables name the same empty folder, so the one candidate expected below can only come
  // from the registry.
  EnvVar a(L"ProgramFiles(x86)", empty.wstring()), b(L"ProgramFiles", empty.wstring());
  fs::path exe = other / "chrome.exe";
  touch(exe);
  const wchar_t* key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\chrome.exe";
  std::wstring quoted = L"\"" + exe.wstring() + L"\"";
  // A null value name writes the key's default value, where App Paths keeps the executable. The
  // path is stored in quotes and must come back without them. The size counts bytes and includes
  // the terminator.
  ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, nullptr, REG_SZ, quoted.c_str(),
                            static_cast<DWORD>((quoted.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  auto found = app::browserCandidates();
  // Removed before the assertions, so a failing one does not leave the registration behind.
  RegDeleteKeyW(HKEY_CURRENT_USER, key);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(util::U8Path(found[0]), exe);
}

TEST(Icon, TileWithTransparentCornersAndAFileWindowsLoads) {
  // Pixels lie row by row as 0xAARRGGBB, so column 16 of row 3 is px[3 * 32 + 16] and a shift by
  // 24 leaves the alpha.
  auto px = app::drawAppIcon(32);
  ASSERT_EQ(px.size(), 32u * 32u);
  EXPECT_EQ(px[0] >> 24, 0u);                       // outside the tile's rounded corner
  EXPECT_EQ(px[3 * 32 + 16] >> 24, 0xFFu);           // the tile's edge
  std::uint32_t centre = px[17 * 32 + 16];           // the fruit's flesh: light yellow
  EXPECT_EQ(centre >> 24, 0xFFu);
  EXPECT_GT((centre >> 16) & 0xff, 0xE0u);
  EXPECT_LT(centre & 0xff, (centre >> 8) & 0xff);
  std::string dir = util::U8String(freshDir("柚岚-图标"));
  std::string path = app::writeAppIcon(dir);
  ASSERT_FALSE(path.empty());
  for (int size : {16, 32, 48}) {
    HANDLE h = LoadImageW(nullptr, util::Wide(path).c_str(), IMAGE_ICON, size, size, LR_LOADFROMFILE);
    EXPECT_NE(h, nullptr) << size;
    if (h) DestroyIcon(static_cast<HICON>(h));
  }
}

TEST(CloseHook, HidesOrLetsTheWindowClose) {
  if (!windowsAvailable()) GTEST_SKIP() << "no windows here";
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  // DefWindowProcW destroys a window on WM_CLOSE, so a window that survives was kept by the hook.
  wc.lpfnWndProc = DefWindowProcW;
  wc.hInstance = GetModuleHandleW(nullptr);
  wc.lpszClassName = L"VelMoraTestMain";
  RegisterClassExW(&wc);
  struct Case {
    tray::CloseChoice choice;
    bool alive, visible;
  } cases[] = {{tray::CloseChoice::Hide, true, false}, {tray::CloseChoice::Close, false, false}};
  for (const auto& c : cases) {
    HWND h = CreateWindowExW(0, L"VelMoraTestMain", L"main", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100,
                             nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(h, nullptr);
    int asked = 0;
    // The window handle travels in the GtkWindow pointer that the tray interface takes. The
    // callback refers to locals of this loop pass, and the window is gone before the pass ends.
    tray::HookClose(reinterpret_cast<GtkWindow*>(h), [&] {
      ++asked;
      return c.choice;
    });
    // For a window of the same thread SendMessageW calls the window procedure directly, so the
    // answer has been acted on when it returns.
    SendMessageW(h, WM_CLOSE, 0, 0);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(IsWindow(h) != FALSE, c.alive);
    if (c.alive) {
      EXPECT_EQ(IsWindowVisible(h) != FALSE, c.visible);
      tray::ShowWindow(reinterpret_cast<GtkWindow*>(h));
      EXPECT_TRUE(IsWindowVisible(h));
      DestroyWindow(h);
    }
  }
}

TEST(Tray, IconThreadRunsPostedWorkAndStops) {
  if (!windowsAvailable()) GTEST_SKIP() << "no windows here";
  tray::Options o;
  o.Title = "柚岚启动器";
  o.IconPath = app::writeAppIcon(util::U8String(freshDir("柚岚-托盘")));
  o.FloatChecked = true;
  tray::Start(std::move(o));
  ASSERT_TRUE(tray::Running());
  EXPECT_TRUE(tray::FloatChecked());
  std::mutex mu;
  std::condition_variable cv;
  // Zero is no valid thread id and therefore means that the work has not run yet.
  DWORD ranOn = 0;
  tray::RunOnMain([&] {
    std::lock_guard lk(mu);
    ranOn = GetCurrentThreadId();
    cv.notify_all();
  });
  {
    std::unique_lock lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return ranOn != 0; }));
  }
  // The work must run on the tray's own thread, not on the one that posted it.
  EXPECT_NE(ranOn, GetCurrentThreadId());
  tray::Stop();
  EXPECT_FALSE(tray::Running());
}
