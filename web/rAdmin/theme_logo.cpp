// The client area's logo: an uploaded PNG written into the active client
// theme's images folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "baselib/common/random.h"
#include "baselib/common/write_all.h"
#include "baselib/json/json.h"
#include "web/ZD/files.h"
#include "web/ZD/settings.h"
#include "web/rAdmin/theme_forms.h"

namespace rAdmin {
namespace {

constexpr size_t kMostLogoBytes = 1024000;
constexpr char kNotPng[] = "Upload picture suffix (. PNG)";
constexpr char kTooLong[] = "Upload byte too long";
constexpr char kSaveError[] = "Save (*.png) error:";
constexpr char kLogoName[] = "zerdak_logo.png";

std::string Errno() { return std::strerror(errno); }

// Writes data as name in the folder dirFd: a new file beside it first, then
// renamed over the old one, so a reader never sees half a logo and a link
// planted under the name is replaced, not followed.
std::string WriteBeside(int dirFd, const std::string& data) {
  const std::string temp = std::string(".") + kLogoName + "." + baselib::common::RandomFromAlphabet("abcdefghijklmnop", 12);
  int fd = openat(dirFd, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return Errno();
  std::string error;
  if (fchmod(fd, 0644) != 0 || !baselib::common::WriteAll(fd, data)) error = Errno();
  if (close(fd) != 0 && error.empty()) error = Errno();
  if (error.empty() && renameat(dirFd, temp.c_str(), dirFd, kLogoName) != 0) error = Errno();
  if (!error.empty()) unlinkat(dirFd, temp.c_str(), 0);
  return error;
}

}  // namespace

std::string UploadLogo(ResponseWriter& w, Request& r) {
  const baselib::http::UploadedFile* file = nullptr;
  for (const auto& f : r.files) {
    if (f.field == "file") {
      file = &f;
      break;
    }
  }
  if (file == nullptr) return ReplyError(w, r.formError.empty() ? "http: no such file" : r.formError);
  if (ZD::UploadExtension(file->fileName) != ".png") return ReplyError(w, kNotPng);
  if (file->data.size() > kMostLogoBytes) return ReplyError(w, kTooLong);
  // The name proves nothing: the page shows whatever the file holds.
  if (ZD::ImageKindOf(file->data) != "png") return ReplyError(w, kNotPng);

  std::string theme = ThemeFolder(ZD::GetUploadConfig("btheme_c", "prefix"),
                                  baselib::json::GetValue(ZD::ReadConfig("tp_path"), "backend_c"));
  if (theme.empty()) return ReplyError(w, std::string(kSaveError) + (kThemeMissing + 3));
  // The images folder must be the theme's own, not a link out of it.
  std::error_code ec;
  std::filesystem::path images = std::filesystem::canonical(theme + "images", ec);
  if (ec || images.parent_path() != std::filesystem::canonical(theme, ec)) {
    return ReplyError(w, std::string(kSaveError) + theme + "images: " + (ec ? ec.message() : "not in the theme"));
  }
  int dirFd = open(images.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return ReplyError(w, std::string(kSaveError) + Errno());
  std::string error = WriteBeside(dirFd, file->data);
  close(dirFd);
  if (!error.empty()) return ReplyError(w, kSaveError + error);
  return Reply(w, "0");
}

}  // namespace rAdmin
