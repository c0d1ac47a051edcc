// Linux: no editor travels with the program (NBTExplorer is a Windows .NET
// program). Starting a program is still the ordinary detached child, so a
// build that carries an editor only has to fill Carried.
#include "saveeditor/saveeditor.h"
#include "util/proc.h"

namespace saveeditor::platform {

const std::vector<File>& Carried() {
  static const std::vector<File> none;
  return none;
}

util::Status Start(const std::string& exe, const std::string& folder, const std::string& world,
                   const std::string& lang) {
  util::SpawnOptions o;
  o.argv = {exe, world};
  o.cwd = folder;
  o.setEnv["VELMORA_LANG"] = lang;
  o.newSession = true;  // keeps running when the launcher and its terminal end
  return util::StartDetached(o);
}

}  // namespace saveeditor::platform
