// Moving the game and data directories to new places.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "cfg/cfg.h"
#include "cfg/cfg_internal.h"
#include "util/fs.h"
#include "util/log.h"
#include "util/strings.h"
#include "util/sys.h"

namespace cfg {

namespace fs = std::filesystem;
using util::Error;
using util::Status;

namespace {

// A file operation of a move that the system refused: the log keeps the
// call and the system's words, the player reads the cause in Chinese.
Error moveFailure(const char* call, const std::string& path, int e) {
  util::Logf("迁移目录时文件操作失败 {} {}: {}", call, path, util::ErrnoText(e));
  return Error(fmt::format("{}：{}", util::ErrnoCause(e), path));
}

}  // namespace

namespace detail {

Status CopyFile(const std::string& from, const std::string& to) {
  auto st = MkdirAll(DirOf(to), 0755);
  if (!st) return st;
  int in = util::sys::Open(util::U8Path(from), O_RDONLY);
  if (in < 0) return moveFailure("open", from, errno);
  // The source's permission bits are kept: runtimes and tools in the data
  // directory must stay executable after a move.
  util::sys::StatInfo sst;
  unsigned mode = 0666;
  if (util::sys::Fstat(in, &sst) == 0) mode = sst.mode;
  int out = util::sys::Open(util::U8Path(to), O_WRONLY | O_CREAT | O_TRUNC, mode);
  if (out < 0) {
    int e = errno;
    ::close(in);
    return moveFailure("open", to, e);
  }
  char buf[1 << 16];
  Status result;
  for (;;) {
    int n = static_cast<int>(::read(in, buf, sizeof buf));
    if (n < 0) {
      if (errno == EINTR) continue;
      result = moveFailure("read", from, errno);
      break;
    }
    if (n == 0) break;
    int off = 0;
    while (off < n) {
      int w = static_cast<int>(::write(out, buf + off, static_cast<unsigned>(n - off)));
      if (w < 0) {
        if (errno == EINTR) continue;
        result = moveFailure("write", to, errno);
        break;
      }
      off += w;
    }
    if (!result) break;
  }
  ::close(in);
  ::close(out);
  return result;
}

namespace {

// Where a copied link must point so that it names the same thing once the
// tree has moved from src to dst: a place inside the tree is the same place
// in the new tree; a place outside stays where it is (a relative link that
// climbs out is written as that place's absolute path, which it would no
// longer reach from the new tree).
fs::path repoint(const fs::path& target, const fs::path& link, const fs::path& src, const fs::path& dst) {
  fs::path base = util::U8Path(CleanPath(util::U8String(src)));
  fs::path named = (target.is_absolute() ? target : link.parent_path() / target).lexically_normal();
  if (util::LiesUnder(base, named)) {
    if (!target.is_absolute()) return target;
    fs::path rel = named.lexically_relative(base);
    return rel == "." ? dst : dst / rel;
  }
  return target.is_absolute() ? target : named;
}

}  // namespace

Status CopyDir(const std::string& src, const std::string& dst) {
  std::error_code ec;
  const fs::path srcPath = util::U8Path(src), dstPath = util::U8Path(dst);
  fs::recursive_directory_iterator it(srcPath, fs::directory_options::none, ec);
  if (ec) return moveFailure("open", src, ec.default_error_condition().value());
  for (auto end = fs::recursive_directory_iterator(); it != end; it.increment(ec)) {
    if (ec) return moveFailure("walk", src, ec.default_error_condition().value());
    const fs::path& from = it->path();
    fs::path rel = from.lexically_relative(srcPath);
    std::string to = util::U8String(dstPath / rel);
    auto lst = it->symlink_status(ec);
    if (ec) return moveFailure("lstat", util::U8String(from), ec.default_error_condition().value());
    if (fs::is_directory(lst)) {
      auto st = MkdirAll(to, 0755);
      if (!st) return st;
      continue;
    }
    if (fs::is_symlink(lst)) {
      auto st = fs::status(from, ec);
      if (!ec && fs::is_regular_file(st)) {
        auto c = CopyFile(util::U8String(from), to);
        if (!c) return c;
        continue;
      }
      // A link to a folder, or one whose target is gone, is made again as a
      // link: copying a folder link's content could loop, and a dangling one
      // has no content.
      std::error_code lec;
      fs::path target = fs::read_symlink(from, lec);
      if (lec) return moveFailure("readlink", util::U8String(from), lec.default_error_condition().value());
      auto mk = MkdirAll(DirOf(to), 0755);
      if (!mk) return mk;
      fs::create_symlink(repoint(target, from, srcPath, dstPath), util::U8Path(to), lec);
      if (lec) return moveFailure("symlink", to, lec.default_error_condition().value());
      continue;
    }
    if (!fs::is_regular_file(lst)) continue;  // sockets, pipes and devices have no content to carry
    auto c = CopyFile(util::U8String(from), to);
    if (!c) return c;
  }
  return {};
}

}  // namespace detail

namespace {

// The checks MoveDir makes before it touches anything.
Status checkMove(const std::string& src, const std::string& dst) {
  if (src == dst) return {};
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(src), &st) != 0) {
    if (errno == ENOENT) return {};
    return moveFailure("stat", src, errno);
  }
  if (!st.isDir) return Error(fmt::format("源不是目录: {}", src));
  if (IsSubpath(src, dst)) return Error(fmt::format("目标目录不能位于源目录之内: {}", dst));
  std::error_code ec;
  auto dstStatus = fs::status(util::U8Path(dst), ec);
  if (!ec && fs::exists(dstStatus)) {
    if (!fs::is_directory(dstStatus)) return Error(fmt::format("目标路径已存在且不是目录: {}", dst));
    fs::directory_iterator di(util::U8Path(dst), ec);
    if (ec) return moveFailure("open", dst, ec.default_error_condition().value());
    if (di != fs::directory_iterator()) return Error(fmt::format("目标目录已存在内容，请换一个空目录或不存在的目录: {}", dst));
  }
  return {};
}

// Whether the pointer file can be written where it lives: folders moved to
// places the pointer cannot record would be looked for in the old places at
// the next start. A small file is written (and removed) beside it, and the
// pointer itself must not be a folder.
Status probeDirsPointer() {
  auto mk = detail::MkdirAll(detail::RoamingDir(), 0755);
  if (!mk) return mk;
  std::string path = detail::DirsPointerPath();
  util::sys::StatInfo st;
  if (util::sys::LStat(util::U8Path(path), &st) == 0 && st.isDir) return Error(fmt::format("{}: 是一个目录", path));
  fs::path probe = util::TempNameFor(util::U8Path(path));
  if (auto w = util::WriteFile(probe, R"({"mc": "", "data": ""})", 0644); !w) {
    util::sys::Unlink(probe);
    return w;
  }
  util::sys::Unlink(probe);
  return {};
}

// A move across file systems copies into this folder beside its target and
// renames it into place at the end, so the target is never a partial copy.
constexpr std::string_view kMovingSuffix = ".velmora-moving";
std::string movingPath(const std::string& dst) { return detail::CleanPath(dst) + std::string(kMovingSuffix); }

// The copy under way is noted in the roaming folder, so that a start after
// the process was cut short finds what it left (the source is still whole:
// it is removed only once the copy is in place).
std::string moveJournalPath() { return util::U8String(util::U8Path(detail::RoamingDir()) / "velmora-move.json"); }

void removeMoving(const std::string& tmp) {
  if (!util::EndsWith(tmp, kMovingSuffix)) return;
  std::error_code ec;
  util::RemoveAll(util::U8Path(tmp), ec);
  if (ec) util::Logf("清理未完成的目录迁移失败 {}: {}", tmp, ec.message());
}

}  // namespace

int RemoveInterruptedMoves() {
  std::string journal = moveJournalPath();
  auto text = util::ReadFile(util::U8Path(journal));
  if (!text) return 0;
  int removed = 0;
  // One path per line: the temporary folders of copies that never finished.
  for (const auto& line : util::Split(*text, '\n')) {
    std::string tmp = util::Trim(line);
    if (tmp.empty() || !util::LExists(util::U8Path(tmp))) continue;
    removeMoving(tmp);
    ++removed;
  }
  util::sys::Unlink(util::U8Path(journal));
  return removed;
}

Status MoveDir(const std::string& src, const std::string& dst) {
  if (src == dst) return {};
  util::sys::StatInfo st;
  if (util::sys::Stat(util::U8Path(src), &st) != 0) {
    if (errno == ENOENT) return detail::MkdirAll(dst, 0755);
    return moveFailure("stat", src, errno);
  }
  auto chk = checkMove(src, dst);
  if (!chk) return chk;
  auto mk = detail::MkdirAll(detail::DirOf(dst), 0755);
  if (!mk) return mk;
  if (util::sys::Rename(util::U8Path(src), util::U8Path(dst)) == 0) return {};
  // Another file system: a copy beside the target, put in place whole. What
  // an earlier copy to the same target left is started afresh.
  std::string tmp = movingPath(dst);
  removeMoving(tmp);
  if (auto j = detail::MkdirAll(detail::RoamingDir(), 0755); j) {
    if (auto w = util::WriteFileAtomic(util::U8Path(moveJournalPath()), tmp + "\n"); !w)
      util::Logf("记录目录迁移失败: {}", w.error().text());
  }
  auto clearJournal = [] { util::sys::Unlink(util::U8Path(moveJournalPath())); };
  auto cp = detail::CopyDir(src, tmp);
  if (!cp) {
    removeMoving(tmp);
    clearJournal();
    return cp;
  }
  // An empty target folder (the check allowed one) gives way to the copy.
  std::error_code ec;
  if (util::LExists(util::U8Path(dst))) fs::remove(util::U8Path(dst), ec);
  if (util::sys::Rename(util::U8Path(tmp), util::U8Path(dst)) != 0) {
    Error err = moveFailure("rename", tmp, errno);
    removeMoving(tmp);
    clearJournal();
    return err;
  }
  clearJournal();
  util::RemoveAll(util::U8Path(src), ec);  // the copy is in place; a leftover source is harmless
  return {};
}

util::Result<DirsChangeResult> ChangeDirs(std::string_view mc, std::string_view data, const DirsChangeHooks& hooks) {
  Paths cur = P();
  Paths def = DefaultPaths();
  std::string mcReq = util::Trim(mc), dataReq = util::Trim(data);

  std::string newMC = def.MC;
  if (!mcReq.empty()) {
    newMC = detail::CleanPath(mcReq);
    if (!detail::IsAbsPath(newMC)) return Error("游戏目录必须是绝对路径");
  }
  std::string newData = def.Data;
  if (!dataReq.empty()) {
    newData = detail::CleanPath(dataReq);
    if (!detail::IsAbsPath(newData)) return Error("数据目录必须是绝对路径");
  }

  std::string curMC = detail::CleanPath(cur.MC), curData = detail::CleanPath(cur.Data);
  // The same folder however it is written (on Windows "C:\Games" and
  // "c:\games" are one): each lies inside the other.
  auto samePlace = [](const std::string& a, const std::string& b) { return IsSubpath(a, b) && IsSubpath(b, a); };
  bool moveMC = !samePlace(newMC, curMC), moveData = !samePlace(newData, curData);

  // Every check runs before the first move, so a refusal leaves both folders
  // where they are.
  if (moveMC) {
    if (IsSubpath(curMC, newMC) || IsSubpath(newMC, curMC))
      return Error("目标游戏目录不能是当前游戏目录自身或其子/父目录");
    if (auto c = checkMove(curMC, newMC); !c) return util::Wrap("迁移游戏目录失败: ", c.error());
  }
  if (moveData) {
    if (IsSubpath(curData, newData) || IsSubpath(newData, curData))
      return Error("目标数据目录不能是当前数据目录自身或其子/父目录");
    if (auto c = checkMove(curData, newData); !c) return util::Wrap("迁移数据目录失败: ", c.error());
  }
  // A move must not carry the other folder along (its path would then name
  // an empty place), nor fill the other move's target.
  bool carries = (moveMC && IsSubpath(curMC, curData)) || (moveData && !moveMC && IsSubpath(curData, curMC)) ||
                 (moveMC && moveData && (IsSubpath(curData, newMC) || IsSubpath(newData, newMC)));
  if (carries) return Error("游戏目录和数据目录不能互相包含");

  if (moveMC || moveData) {
    if (auto probe = probeDirsPointer(); !probe) return util::Wrap("无法记录新的目录位置，没有移动任何目录: ", probe.error());
  }

  if (moveData && hooks.logReset) hooks.logReset();

  int moved = 0;
  if (moveMC) {
    auto m = MoveDir(curMC, newMC);
    if (!m) return util::Wrap("迁移游戏目录失败: ", m.error());
    moved++;
  }
  if (moveData) {
    auto m = MoveDir(curData, newData);
    if (!m) {
      Error err = util::Wrap("迁移数据目录失败: ", m.error());
      if (moveMC) {
        // Put the game directory back so that the folders in use stay whole.
        auto back = MoveDir(newMC, curMC);
        if (!back) {
          // It stays at its new place: record that place so it is not lost.
          util::Logf("游戏目录未能移回原处: {}", back.error().text());
          OverridePaths(newMC, cur.Data);
          auto ptr = detail::ReadDirsPointer();
          auto w = WriteDirsPointer(mcReq, ptr ? ptr->data : std::string());
          if (!w) util::Logf("写入目录指针失败: {}", w.error().text());
        }
      }
      return err;
    }
    moved++;
  }

  // The pointer is what the next start reads: when it cannot be written the
  // folders go back, so the folders in use and the recorded ones agree.
  if (auto w = WriteDirsPointer(mcReq, dataReq); !w) {
    std::string text = "写入目录指针失败: " + w.error().text();
    std::string placedMC = curMC, placedData = curData;
    if (moveData) {
      if (auto back = MoveDir(newData, curData); !back) {
        placedData = newData;
        text += fmt::format("；数据目录未能移回原处，现在位于 {}（{}）", newData, back.error().text());
      }
    }
    if (moveMC) {
      if (auto back = MoveDir(newMC, curMC); !back) {
        placedMC = newMC;
        text += fmt::format("；游戏目录未能移回原处，现在位于 {}（{}）", newMC, back.error().text());
      }
    }
    // This run keeps working where the folders are now.
    if (placedMC != curMC || placedData != curData) OverridePaths(placedMC, placedData);
    return Error(text);
  }
  OverridePaths(newMC, newData);
  if (hooks.setDirsSection) hooks.setDirsSection(mcReq, dataReq);
  if (hooks.save) hooks.save();
  return DirsChangeResult{moved, newMC, newData};
}

}  // namespace cfg
