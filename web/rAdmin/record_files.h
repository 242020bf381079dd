#pragma once
// The files on disk that belong to a module or theme record: a module's
// package folder and program, a theme's folder. They are removed with the
// last record that uses them.
#include <string>
#include <vector>

namespace rAdmin {

// What a record of this type keeps on disk, read from its value.
struct RecordFiles {
  std::string location;  // the `module` or `path` member; "" for other types
  std::string name;      // the folder name it gives; "" when it names nothing here
  std::string root;      // the folder the package or theme lies in
  bool module = false;   // a module: also its programs below bin/
};
RecordFiles FilesOfRecord(int type, const std::string& value);

// The theme folder name of a theme record's path: the path without every
// "templates/frontend/", "templates/backend_c/" and "/"; "" when that is
// no plain folder name.
std::string ThemeNameOfPath(const std::string& path);

// Removes the record's folder and, when removePrograms, the module's two
// programs. Failures are logged, not reported: the record is gone already.
void RemoveRecordFiles(const RecordFiles& files, bool removePrograms);

}  // namespace rAdmin
