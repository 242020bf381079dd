/*
 * Deletes one entry of a folder, depth first when it is a folder itself, working through
 * descriptors instead of joined paths. RemoveBeneath checks the name, opens root and either
 * unlinks the entry or has EmptyFolder clear it. EmptyFolder calls itself for subfolders and
 * leaves removing the emptied folder to its caller. The first failure ends the walk, and what was
 * removed before it stays removed.
 */
#include "baselib/common/remove_beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace baselib::common {
namespace {

std::string Failure(const char* what, const std::string& name) {
  return std::string(what) + " " + name + ": " + std::strerror(errno);
}

// Empties the folder open at fd, entry by entry, never leaving it.
std::string EmptyFolder(int fd, int depth) {
  // A tree deeper than this is no package; stop before the descriptors run out.
  if (depth > 64) return "too deep";
  // closedir also closes the descriptor given to fdopendir, so the stream gets a duplicate and fd
  // stays usable for the calls below.
  int copy = dup(fd);
  if (copy < 0) return Failure("dup", "");
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return Failure("opendir", "");
  }
  // Names are collected before anything is deleted, since changing a folder while reading it can
  // upset the listing. It also lets the stream close before the recursion opens more descriptors.
  std::vector<std::string> names;
  while (dirent* e = readdir(dir)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  closedir(dir);
  for (const auto& n : names) {
    struct stat st {};
    if (fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      return Failure("stat", n);
    }
    if (S_ISDIR(st.st_mode)) {
      // If the entry was swapped for a link after fstatat, O_NOFOLLOW makes this open fail instead
      // of leaving the tree.
      int sub = openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) return Failure("open", n);
      std::string err = EmptyFolder(sub, depth + 1);
      close(sub);
      if (!err.empty()) return err;
      if (unlinkat(fd, n.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) return Failure("rmdir", n);
    } else if (unlinkat(fd, n.c_str(), 0) != 0 && errno != ENOENT) {
      return Failure("unlink", n);
    }
  }
  return "";
}

}  // namespace

bool IsPlainEntryName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is needed: without it the string would end at the NUL, and a NUL in name would go
  // unnoticed.
  return name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

std::string RemoveBeneath(const std::string& root, const std::string& name) {
  if (!IsPlainEntryName(name)) return "not a plain name: " + name;
  int rootFd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A missing root means there is nothing to remove, which counts as success.
  if (rootFd < 0) return errno == ENOENT ? "" : Failure("open", root);
  std::string err;
  struct stat st {};
  if (fstatat(rootFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) err = Failure("stat", name);
  } else if (S_ISDIR(st.st_mode)) {
    int fd = openat(rootFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      err = Failure("open", name);
    } else {
      err = EmptyFolder(fd, 0);
      close(fd);
      if (err.empty() && unlinkat(rootFd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) {
        err = Failure("rmdir", name);
      }
    }
  } else if (unlinkat(rootFd, name.c_str(), 0) != 0 && errno != ENOENT) {
    err = Failure("unlink", name);
  }
  close(rootFd);
  return err;
}

}  // namespace baselib::common
