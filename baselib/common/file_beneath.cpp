#include "baselib/common/file_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <unordered_map>

namespace baselib::common {
namespace {

// A name that would leave its folder whatever the folder holds.
bool NameLeavesFolder(std::string_view name) {
  if (name.find('\0') != std::string_view::npos || name.starts_with("/")) return true;
  size_t from = 0;
  while (from <= name.size()) {
    size_t slash = name.find('/', from);
    std::string_view segment = name.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) break;
    from = slash + 1;
  }
  return false;
}

// The real path of a folder, with a trailing "/"; resolved once, since every
// open that needs it would resolve it again ("" when it does not exist).
std::string RealFolder(const std::string& root) {
  static std::mutex mu;
  static std::map<std::string, std::string> known;
  {
    std::lock_guard<std::mutex> lock(mu);
    auto it = known.find(root);
    if (it != known.end()) return it->second;
  }
  char real[PATH_MAX];
  if (!realpath(root.c_str(), real)) return "";  // not remembered: the folder may appear later
  std::string base = real;
  if (base.back() != '/') base += '/';
  std::lock_guard<std::mutex> lock(mu);
  known.emplace(root, base);
  return base;
}

// Sorts an opened descriptor: a regular file is kept, anything else closed.
BeneathFile Opened(int fd) {
  BeneathFile f;
  if (fstat(fd, &f.st) != 0) {
    f.result = BeneathResult::Failed;
    f.error = errno;
    close(fd);
    return f;
  }
  if (!S_ISREG(f.st.st_mode)) {
    f.result = BeneathResult::NotAFile;
    f.error = S_ISDIR(f.st.st_mode) ? EISDIR : EINVAL;
    close(fd);
    return f;
  }
  f.result = BeneathResult::Opened;
  f.fd = fd;
  return f;
}

BeneathFile NotOpened(int error) {
  BeneathFile f;
  f.result = error == ENOENT ? BeneathResult::Missing : BeneathResult::Failed;
  f.error = error;
  return f;
}

// Opens root/name following every link, then checks by the real path of
// what was opened that it lies inside root.
BeneathFile OpenByRealPath(const std::string& root, std::string_view name) {
  std::string base = RealFolder(root);
  if (base.empty()) return NotOpened(ENOENT);
  std::string path = base + std::string(name);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return NotOpened(errno);
  char real[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  if (n <= 0) {
    close(fd);
    return NotOpened(EACCES);
  }
  real[n] = '\0';
  std::string_view opened(real, static_cast<size_t>(n));
  // The folder itself (the empty name) is inside it.
  if (!opened.starts_with(base) && std::string(opened) + "/" != base) {
    close(fd);
    return NotOpened(ENOENT);
  }
  return Opened(fd);
}

// A folder held open per thread, so that a file is opened beneath it and
// confined by the kernel in one step (no lock is shared between threads).
// Once a second the path is checked to still name the same folder, so a
// folder replaced by another one is followed.
struct HeldFolder {
  int fd = -1;
  dev_t dev = 0;
  ino_t ino = 0;
  time_t checked = 0;
};

struct HeldFolders {
  std::unordered_map<std::string, HeldFolder> folders;
  ~HeldFolders() {
    for (auto& [root, folder] : folders) {
      if (folder.fd >= 0) close(folder.fd);
    }
  }
};

// The folder's descriptor, or -1 when the path names no folder now. With
// recheck, the path is checked now whatever the time of the last check.
int FolderFd(const std::string& root, bool recheck = false) {
  thread_local HeldFolders held;
  time_t now = time(nullptr);
  HeldFolder& folder = held.folders[root];
  if (!recheck && folder.fd >= 0 && folder.checked == now) return folder.fd;
  struct stat st;
  bool same = stat(root.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && folder.fd >= 0 && st.st_dev == folder.dev &&
              st.st_ino == folder.ino;
  if (!same) {
    if (folder.fd >= 0) close(folder.fd);
    folder.fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0 && fstat(folder.fd, &st) == 0) {
      folder.dev = st.st_dev;
      folder.ino = st.st_ino;
    }
  }
  folder.checked = now;
  return folder.fd;
}

// Where the kernel (or a sandbox around this process) has no openat2.
std::atomic<bool> g_noOpenat2{false};

}  // namespace

BeneathFile OpenBeneath(const std::string& root, std::string_view name) {
  if (root.empty() || NameLeavesFolder(name)) return NotOpened(ENOENT);
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    int dir = FolderFd(root);
    if (dir < 0) return NotOpened(ENOENT);
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string relative = name.empty() ? std::string(".") : std::string(name);
    int fd = static_cast<int>(syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
    if (fd < 0 && errno == ENOENT) {
      // The held folder may have been removed and made again within the
      // second since its last check: a file of the new one is no less there.
      dir = FolderFd(root, true);
      if (dir < 0) return NotOpened(ENOENT);
      fd = static_cast<int>(syscall(SYS_openat2, dir, relative.c_str(), &how, sizeof how));
    }
    if (fd >= 0) return Opened(fd);
    if (errno == ENOSYS || errno == EPERM) {
      g_noOpenat2.store(true);
    } else if (errno != EXDEV && errno != ELOOP) {
      return NotOpened(errno);  // not there, not readable, a file on the way...
    }
    // A link that is absolute or leads through ".." may still end inside
    // root: decided by the real path.
  }
  return OpenByRealPath(root, name);
}

BeneathText ReadFileBeneath(const std::string& root, std::string_view name) {
  BeneathText out;
  BeneathFile f = OpenBeneath(root, name);
  out.result = f.result;
  std::string path = root + std::string(name);
  if (f.result == BeneathResult::Missing) return out;
  if (f.result != BeneathResult::Opened) {
    out.error = (f.result == BeneathResult::NotAFile ? "read " : "open ") + path + ": " + std::strerror(f.error);
    return out;
  }
  out.text.resize(static_cast<size_t>(f.st.st_size));
  size_t got = 0;
  while (true) {
    if (got == out.text.size()) out.text.resize(out.text.size() + 4096);  // grown since the stat
    ssize_t n = read(f.fd, out.text.data() + got, out.text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      out.result = BeneathResult::Failed;
      out.error = "read " + path + ": " + std::strerror(errno);
      out.text.clear();
      break;
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (out.result == BeneathResult::Opened) out.text.resize(got);
  close(f.fd);
  return out;
}

}  // namespace baselib::common
