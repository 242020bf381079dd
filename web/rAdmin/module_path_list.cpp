#include "web/rAdmin/module_path_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string_view>

#include <nlohmann/json.hpp>

#include "baselib/json/json.h"

namespace rAdmin {
namespace {

// A package description is a few lines; anything larger is no description.
constexpr off_t kLongestDetails = 64 * 1024;

// A folder below static/ as the callers name it: plain names joined by "/".
bool IsPlainFolder(std::string_view folder) {
  if (folder.empty() || folder.find('\0') != std::string_view::npos) return false;
  size_t from = 0;
  while (true) {
    size_t slash = folder.find('/', from);
    std::string_view part = folder.substr(from, slash == std::string_view::npos ? std::string_view::npos : slash - from);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    from = slash + 1;
  }
}

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// The entry names of the open folder, in byte order ("." and ".." left out).
// The descriptor is duplicated: closedir closes its own.
bool ReadNames(int folderFd, std::set<std::string>& names) {
  int copy = dup(folderFd);
  if (copy < 0) return false;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return false;
  }
  while (dirent* e = readdir(dir)) {
    std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace(name);
  }
  closedir(dir);
  return true;
}

// entry/details.go of the open folder, without following a link on the way:
// a package folder that is a link, or a details.go that is one, reads as no
// description. Only a regular file counts.
bool ReadDetails(int folderFd, const std::string& entry, std::string& text) {
  Fd package(openat(folderFd, entry.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (package.fd < 0) return false;
  Fd file(openat(package.fd, "details.go", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.fd < 0) return false;
  struct stat st {};
  if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kLongestDetails) return false;
  text.clear();
  char buffer[4096];
  while (true) {
    ssize_t n = read(file.fd, buffer, sizeof buffer);
    if (n < 0) return false;
    if (n == 0) break;
    text.append(buffer, static_cast<size_t>(n));
    if (text.size() > static_cast<size_t>(kLongestDetails)) return false;
  }
  return true;
}

}  // namespace

std::string ModulePathList(const std::string& folder) {
  if (!IsPlainFolder(folder)) return "{}";
  Fd scanned(open(("static/" + folder).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (scanned.fd < 0) return "{}";
  std::set<std::string> names;
  if (!ReadNames(scanned.fd, names)) return "{}";

  nlohmann::json list = nlohmann::json::object();
  for (const auto& entry : names) {
    nlohmann::json member = {{"name", entry}, {"path", "/" + folder + "/" + entry + "/"}, {"version", "1.0"}};
    std::string details;
    if (ReadDetails(scanned.fd, entry, details) && !details.empty()) {
      member["tag"] = baselib::json::GetValue(details, "tag");
      member["name"] = baselib::json::GetValue(details, "name");
      member["version"] = baselib::json::GetValue(details, "version");
    }
    list[entry] = std::move(member);
  }
  auto encoded = baselib::json::Serialize(list);
  return encoded.error.empty() ? encoded.bytes : "{}";
}

}  // namespace rAdmin
