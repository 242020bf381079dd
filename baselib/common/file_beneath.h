#pragma once
// Files opened beneath their folder: the static folders, the theme folders
// and every other place where a request, a theme file or a setting names a
// file. A name never leads out of its folder: one with a NUL, an absolute
// name, a ".." segment or a link that ends outside the folder finds nothing,
// as if no file had that name.
//
// The kernel confines the open (openat2 with RESOLVE_BENEATH below a folder
// descriptor each thread holds); where openat2 is missing, or a link inside
// the folder is absolute, the real path of the opened file decides.
#include <sys/stat.h>

#include <string>
#include <string_view>

namespace baselib::common {

enum class BeneathResult {
  Opened,
  Missing,   // nothing there, or a name that would leave the folder
  NotAFile,  // a folder (the empty name is the folder itself), a device, a pipe...
  Failed,    // there, but it could not be opened (permissions, a file on the way...)
};

struct BeneathFile {
  BeneathResult result = BeneathResult::Missing;
  int fd = -1;      // when Opened: read-only, close-on-exec, non-blocking; the caller closes it
  int error = 0;    // errno of Failed
  struct stat st {};  // when Opened
};

// Opens name below root (relative to the working directory, or absolute;
// root itself is trusted: a fixed folder or a setting).
BeneathFile OpenBeneath(const std::string& root, std::string_view name);

struct BeneathText {
  BeneathResult result = BeneathResult::Missing;
  std::string text;   // the whole file when Opened
  std::string error;  // for NotAFile and Failed: "open <path>: <reason>" or "read <path>: <reason>"
};

// The whole file below root.
BeneathText ReadFileBeneath(const std::string& root, std::string_view name);

}  // namespace baselib::common
