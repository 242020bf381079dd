/*
 * Works out from a record's type and JSON value which folder it owns on disk, then removes that
 * folder and, for modules on request, the programs; an empty name means nothing to remove.
 */
#include "web/rAdmin/record_files.h"

#include "baselib/common/log.h"
#include "baselib/common/remove_beneath.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "web/ZD/module_package.h"

namespace rAdmin {

std::string ThemeNameOfPath(const std::string& path) {
  std::string name = path;
  // The bare slash goes last, since the longer parts contain slashes: "templates/frontend/blue/"
  // becomes "blue".
  for (std::string_view part : {"templates/frontend/", "templates/backend_c/", "/"}) {
    name = baselib::common::ReplaceAll(name, part, "");
  }
  return baselib::common::IsPlainEntryName(name) ? name : "";
}

RecordFiles FilesOfRecord(int type, const std::string& value) {
  RecordFiles files;
  if (auto kind = ZD::ModuleKindOfType(type)) {
    files.location = baselib::json::GetValue(value, "module");
    files.name = ZD::ModuleNameOfLocation(files.location);
    files.root = ZD::ModuleKindFolder(kind->word);
    files.module = true;
  } else if (type == 11 || type == 12) {
    files.location = baselib::json::GetValue(value, "path");
    // A theme given by a web address has no local folder, so its name stays empty.
    files.name = files.location.starts_with("http") ? "" : ThemeNameOfPath(files.location);
    files.root = type == 11 ? "templates/backend_c" : "templates/frontend";
  }
  return files;
}

void RemoveRecordFiles(const RecordFiles& files, bool removePrograms) {
  if (files.name.empty()) return;
  // A failure here does not stop the programs below from being removed.
  if (std::string err = baselib::common::RemoveBeneath(files.root, files.name); !err.empty()) {
    baselib::common::Log("record files not removed: ", err);
  }
  if (!files.module || !removePrograms) return;
  for (const auto& program : ZD::ModuleProgramFiles(files.name)) {
    // substr(4) drops the length of "bin/", as the path is taken relative to bin.
    if (std::string err = baselib::common::RemoveBeneath("bin", program.substr(4)); !err.empty()) {
      baselib::common::Log("module program not removed: ", err);
    }
  }
}

}  // namespace rAdmin
