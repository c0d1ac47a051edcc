// The published update is a Windows setup program: this system has nothing
// that could run it, so opening and installing say so instead of pretending.
// The download and its checks work as everywhere; the file stays in the
// cache folder for the user to take to a Windows machine.
#include "api/update.h"

namespace api {

namespace {
util::Error noInstaller() { return util::Error("此系统上没有可运行的安装程序（更新包是 Windows 安装程序）"); }
}  // namespace

bool updateInstallerRuns() { return false; }

util::Status openUpdateInstaller(const std::string&) { return noInstaller(); }

util::Status launchUpdateInstaller(const std::string&, const std::string&) { return noInstaller(); }

}  // namespace api
