#include "zdbilling/static_files.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "baselib/common/text_case.h"
#include "baselib/http/headers.h"
#include "baselib/http/http_date.h"
#include "zdbilling/router.h"

namespace zdbilling {
namespace {

using baselib::http::FileBody;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// Files up to this size are read whole and sent in one write.
constexpr off_t kReadWhole = 256 * 1024;

using baselib::common::AsciiLower;
using baselib::http::FormatHttpDate;
using baselib::http::ParseHttpDate;

// "bytes=a-b" with one range; nullopt when absent, malformed or several
// (then the whole file is sent). {size, size} marks an unsatisfiable range.
std::optional<std::pair<off_t, off_t>> SingleRange(const std::string& header, off_t size) {
  if (!header.starts_with("bytes=")) return std::nullopt;
  std::string spec = header.substr(6);
  if (spec.find(',') != std::string::npos) return std::nullopt;
  size_t dash = spec.find('-');
  if (dash == std::string::npos) return std::nullopt;
  std::string a = spec.substr(0, dash), b = spec.substr(dash + 1);
  auto number = [](const std::string& s) -> std::optional<off_t> {
    if (s.empty() || s.size() > 18 || s.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return static_cast<off_t>(std::strtoll(s.c_str(), nullptr, 10));
  };
  if (a.empty()) {  // the last n bytes
    auto n = number(b);
    if (!n) return std::nullopt;
    if (*n == 0) return std::make_pair(size, size);
    off_t start = *n >= size ? 0 : size - *n;
    return std::make_pair(start, size);
  }
  auto start = number(a);
  if (!start) return std::nullopt;
  if (*start >= size) return std::make_pair(size, size);
  off_t end = size;
  if (!b.empty()) {
    auto last = number(b);
    if (!last || *last < *start) return std::nullopt;
    end = std::min<off_t>(*last + 1, size);
  }
  return std::make_pair(*start, end);
}

// The real path of a serving folder, with a trailing "/"; resolved once,
// since every request of a folder needs it ("" when it does not exist).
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

// Opens root/rest and checks by its real path that the file lies inside
// root, following every link; -1 otherwise.
int OpenByRealPath(const std::string& root, std::string_view rest, struct stat& st) {
  std::string base = RealFolder(root);
  if (base.empty()) return -1;
  std::string path = base + std::string(rest);
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  char real[PATH_MAX];
  std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = readlink(link.c_str(), real, sizeof real - 1);
  if (n <= 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  real[n] = '\0';
  if (!std::string_view(real).starts_with(base)) {
    close(fd);
    return -1;
  }
  return fd;
}

// A serving folder held open per I/O thread, so that a file is opened
// beneath it and confined by the kernel in one step (no lock is shared
// between threads). Once a second the path is checked to still name the
// same folder, so a folder replaced by another one is followed.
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

// The folder's descriptor, or -1 when the path names no folder now.
int FolderFd(const std::string& root) {
  thread_local HeldFolders held;
  time_t now = time(nullptr);
  HeldFolder& folder = held.folders[root];
  if (folder.fd >= 0 && folder.checked == now) return folder.fd;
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

// Opens root/rest as a regular file that lies inside root; -1 otherwise.
int OpenConfined(const std::string& root, std::string_view rest, struct stat& st) {
  if (!g_noOpenat2.load(std::memory_order_relaxed)) {
    int dir = FolderFd(root);
    if (dir < 0) return -1;
    struct open_how how {};
    how.flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    std::string name(rest);
    int fd = static_cast<int>(syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how));
    if (fd >= 0) {
      if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
      close(fd);
      return -1;
    }
    if (errno == ENOSYS || errno == EPERM) {
      g_noOpenat2.store(true);
    } else if (errno != EXDEV && errno != ELOOP) {
      return -1;  // not there, not readable, a folder on the way missing...
    }
    // A link that is absolute or leads through ".." may still end inside
    // root: decided by the real path.
  }
  return OpenByRealPath(root, rest, st);
}

// The same few files are asked for again and again: their last date is
// formatted once per thread until another time comes along.
const std::string& LastModifiedText(time_t mtime) {
  thread_local time_t last = -1;
  thread_local std::string text;
  if (mtime != last) {
    text = FormatHttpDate(mtime);
    last = mtime;
  }
  return text;
}

std::string SniffFileType(int fd, off_t size) {
  char head[512];
  ssize_t n = pread(fd, head, static_cast<size_t>(std::min<off_t>(size, sizeof head)), 0);
  if (n <= 0) return "text/plain; charset=utf-8";
  std::string_view bytes(head, static_cast<size_t>(n));
  std::string sniffed = baselib::http::SniffContentType(bytes);
  if (!sniffed.starts_with("text/")) return sniffed;
  for (unsigned char c : bytes) {
    if (c < 0x09 || (c > 0x0d && c < 0x20 && c != 0x1b)) return "application/octet-stream";
  }
  return sniffed;
}

}  // namespace

std::string MimeTypeByName(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "";
  std::string ext = AsciiLower(name.substr(dot + 1));
  static const std::pair<const char*, const char*> kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
      {"css", "text/css; charset=utf-8"},   {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
      {"map", "application/json"},          {"xml", "text/xml; charset=utf-8"},
      {"txt", "text/plain; charset=utf-8"}, {"png", "image/png"},
      {"jpg", "image/jpeg"},                {"jpeg", "image/jpeg"},
      {"gif", "image/gif"},                 {"webp", "image/webp"},
      {"svg", "image/svg+xml"},             {"ico", "image/x-icon"},
      {"bmp", "image/bmp"},                 {"woff", "font/woff"},
      {"woff2", "font/woff2"},              {"ttf", "font/ttf"},
      {"otf", "font/otf"},                  {"eot", "application/vnd.ms-fontobject"},
      {"pdf", "application/pdf"},           {"zip", "application/zip"},
      {"mp4", "video/mp4"},                 {"webm", "video/webm"},
      {"mp3", "audio/mpeg"},                {"wasm", "application/wasm"},
  };
  for (const auto& [e, type] : kTypes) {
    if (ext == e) return type;
  }
  return "";
}

void ServeFile(ResponseWriter& w, const Request& r, const std::string& root, std::string_view rest,
               const std::string& forcedType) {
  // An encoded slash or a NUL never names a file.
  std::string rawLower = AsciiLower(r.rawPath);
  if (rest.empty() || rest.find('\0') != std::string_view::npos || rawLower.find("%2f") != std::string::npos ||
      rawLower.find("%00") != std::string::npos) {
    return WriteNotFound(w);
  }
  struct stat st;
  struct FdGuard {
    int fd;
    ~FdGuard() {
      if (fd >= 0) close(fd);
    }
  } guard{OpenConfined(root, rest, st)};
  int fd = guard.fd;
  if (fd < 0) return WriteNotFound(w);

  std::string type = forcedType;
  if (type.empty()) type = MimeTypeByName(rest);
  if (type.empty()) type = SniffFileType(fd, st.st_size);
  std::string lastModified = LastModifiedText(st.st_mtime);
  w.SetHeader("Content-Type", type);
  w.SetHeader("Last-Modified", lastModified);
  w.SetHeader("Accept-Ranges", "bytes");
  w.SetHeader("X-Content-Type-Options", "nosniff");

  if (r.method == "GET" || r.method == "HEAD") {
    std::string ims = r.Header("If-Modified-Since");
    if (!ims.empty()) {
      auto since = ParseHttpDate(ims);
      if (since && st.st_mtime <= *since) {
        w.DelHeader("Content-Type");
        w.SetStatus(304);
        return;
      }
    }
  }

  off_t start = 0, end = st.st_size;
  std::string range = r.Header("Range");
  std::string ifRange = r.Header("If-Range");
  if (!range.empty() && (ifRange.empty() || ifRange == lastModified) && r.method == "GET") {
    if (auto part = SingleRange(range, st.st_size)) {
      if (part->first >= st.st_size) {
        w.SetHeader("Content-Range", "bytes */" + std::to_string(st.st_size));
        w.SetHeader("Content-Type", "text/plain; charset=utf-8");
        w.SetStatus(416);
        w.Write("416 Requested Range Not Satisfiable");
        return;
      }
      start = part->first;
      end = part->second;
      w.SetHeader("Content-Range", "bytes " + std::to_string(start) + "-" + std::to_string(end - 1) + "/" +
                                       std::to_string(st.st_size));
      w.SetStatus(206);
    }
  }

  off_t length = end - start;
  if (length <= kReadWhole) {
    std::string data(static_cast<size_t>(length), '\0');
    ssize_t got = length ? pread(fd, data.data(), data.size(), start) : 0;
    if (got != length) {
      w.SetStatus(500);
      w.Write("500 Internal Server Error");
      return;
    }
    if (data.empty()) {
      w.FinishHeaders();
    } else {
      w.Write(data);
    }
    return;
  }
  w.SendFile(std::make_shared<FileBody>(std::exchange(guard.fd, -1), static_cast<std::uint64_t>(start),
                                        static_cast<std::uint64_t>(length)));
}

}  // namespace zdbilling
