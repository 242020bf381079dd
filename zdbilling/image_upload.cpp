#include "zdbilling/image_upload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "baselib/common/log.h"
#include "baselib/common/random.h"
#include "baselib/common/time_forms.h"
#include "baselib/common/write_all.h"
#include "baselib/encryption/encryption.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/files.h"
#include "web/ZD/login_cookie.h"
#include "zdbilling/process.h"
#include "zdbilling/upload_quota.h"

namespace zdbilling {
namespace {

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string Errno(int err) { return std::strerror(err); }

}  // namespace

std::string MakeFolders(const std::string& dir) {
  for (size_t at = dir.find('/', 1);; at = dir.find('/', at + 1)) {
    std::string part = dir.substr(0, at);
    if (mkdir(part.c_str(), 0755) == 0) {
      chmod(part.c_str(), 0755);  // whatever the umask
    } else {
      int err = errno;
      if (err != EEXIST) return part + ": " + Errno(err);
      if (!IsDirectory(part)) return part + ": " + Errno(ENOTDIR);
    }
    if (at == std::string::npos) return "";
  }
}

std::string StoreNewFile(const std::string& dir, const std::string& name, const std::string& ext,
                         std::string_view data, std::string* storedName) {
  std::string stored = name;
  int fd = -1;
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = dir + "/" + stored + ext;
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd >= 0) break;
    if (errno != EEXIST) return "open: " + Errno(errno);
    // Same file name in the same second: never replace the earlier image.
    stored = name + "_" + baselib::common::RandomFromAlphabet("0123456789abcdef", 8);
  }
  if (fd < 0) return "open: " + Errno(EEXIST);
  std::string path = dir + "/" + stored + ext;
  fchmod(fd, 0644);
  std::string err;
  if (!baselib::common::WriteAll(fd, data)) err = Errno(errno);
  if (close(fd) != 0 && err.empty()) err = Errno(errno);
  if (!err.empty()) {
    unlink(path.c_str());
    return "write: " + err;
  }
  *storedName = stored;
  return "";
}

namespace {

// Writes the image into the month's folder and its reply; false when
// nothing was stored.
bool StoreImage(baselib::http::ResponseWriter& w, const std::string& fileName, const std::string& ext,
                std::string_view data) {
  long long now = static_cast<long long>(time(nullptr));
  std::string month = baselib::common::FormatLocalTime(now, baselib::common::TimeForm::kDayKey).substr(0, 6);
  std::string dir = kUploadRoot + month;
  if (!IsDirectory(dir)) {
    baselib::common::Log("不存在 ", dir);
    std::string err = MakeFolders(dir);
    if (!err.empty()) {
      w.Write("-1|创建图片路径发生错误：" + err);
      return false;
    }
  }
  std::string name = month + baselib::encryption::Md5_default(fileName + std::to_string(now)).substr(10, 20);
  std::string stored;
  std::string err = StoreNewFile(dir, name, ext, data, &stored);
  if (!err.empty()) {
    w.Write("-1|保存图片路径发生错误：" + err);
    return false;
  }
  w.Write("0|" + stored + "|" + dir + "/" + stored + ext);
  return true;
}

}  // namespace

void UploadPage(baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  // A visitor has had the sign-in script written; nothing is stored.
  const std::string userId = ZD::GetUCS(w, r, "zduss", 1);
  if (userId == "0") return;
  if (r.method != "POST") return;
  const baselib::http::UploadedFile* file = nullptr;
  for (const auto& f : r.files) {
    if (f.field == "file") {
      file = &f;
      break;
    }
  }
  if (!file) {
    w.Write("-1|" + (r.formError.empty() ? std::string("no file in form field \"file\"") : r.formError));
    return;
  }
  std::string ext = ZD::UploadExtension(file->fileName);
  if (ext != ".jpg" && ext != ".png") {
    w.Write("-1|只支持jpg/png上传");
    return;
  }
  if (file->data.size() > kUploadMaxBytes) {
    w.Write("-1|上传超出最大字节数！");
    return;
  }
  // The name says nothing about the bytes: only real images are kept, so
  // that no page or script can be served from the upload folder.
  if (ZD::ImageKindOf(file->data).empty()) {
    w.Write("-1|上传的文件不是有效的图片");
    return;
  }
  // A day's images per user are bounded in number and size, claimed before
  // the file is written so that parallel uploads cannot all pass together.
  const std::string refusal =
      DailyUploads().Claim(userId, file->data.size(), ZD::GetUploadDailyCount(), ZD::GetUploadDailyBytes());
  if (!refusal.empty()) {
    w.Write(refusal);
    return;
  }
  if (!StoreImage(w, file->fileName, ext, file->data)) DailyUploads().Release(userId, file->data.size());
}

}  // namespace zdbilling
