/*
 * Fetches one URL into a file of the working directory so that the target name never shows a
 * partial body. The name and the URL are checked before anything is created; then a temporary file
 * is opened, a sink feeds it piece by piece, and only a complete 200 reply is synced and renamed
 * to the target. The sink stops a transfer by returning false and leaves the reason in local flags
 * or in the temporary file's error, which are read once the transfer has ended.
 */
#include "baselib/network/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "baselib/common/write_all.h"
#include "baselib/network/curl_request.h"

namespace baselib::network {
namespace {

std::string CheckFileName(const std::string& name) {
  if (name.empty() || name == ".") return "download: no target file name";
  // ".." is refused anywhere in the name, so "a..b" fails too. A NUL would cut the name short
  // where c_str() hands it to the system.
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find("..") != std::string::npos || name.find('\0') != std::string::npos) {
    return "download: the target must be a plain file name: " + name;
  }
  return "";
}

// A temporary file beside the target; removed again unless Keep() renamed it.
class PartFile {
 public:
  explicit PartFile(const std::string& target) {
    // Same directory as the target, so the later rename stays within one file system and replaces
    // the name in one step.
    std::string pattern = "." + target + ".part-XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    fd_ = mkstemp(buf.data());
    if (fd_ < 0) {
      error_ = std::string("download: cannot create a file here: ") + std::strerror(errno);
      return;
    }
    // Set only once the file exists: the destructor unlinks whatever path_ names.
    path_ = buf.data();
    // mkstemp makes 0600; a fetched package is an ordinary file.
    if (fchmod(fd_, 0644) != 0) error_ = std::string("download: ") + std::strerror(errno);
  }
  ~PartFile() {
    if (fd_ >= 0) close(fd_);
    if (!path_.empty()) unlink(path_.c_str());
  }
  PartFile(const PartFile&) = delete;
  PartFile& operator=(const PartFile&) = delete;

  const std::string& error() const { return error_; }

  bool Write(std::string_view data) {
    if (baselib::common::WriteAll(fd_, data)) return true;
    error_ = std::string("download: cannot write the file: ") + std::strerror(errno);
    return false;
  }

  // Closes the file and moves it to the target name.
  std::string Keep(const std::string& target) {
    int fd = fd_;
    // From here the destructor must not close this descriptor number again.
    fd_ = -1;
    // The data is synced before the rename, so that the target name is not given to content still
    // waiting to be written.
    if (fsync(fd) != 0 || close(fd) != 0) return std::string("download: cannot write the file: ") + std::strerror(errno);
    if (std::rename(path_.c_str(), target.c_str()) != 0) {
      return std::string("download: cannot create ") + target + ": " + std::strerror(errno);
    }
    path_.clear();
    return "";
  }

 private:
  int fd_ = -1;
  std::string path_;
  std::string error_;
};

}  // namespace

std::string Download(const std::string& url, const std::string& fileName) {
  if (std::string err = CheckFileName(fileName); !err.empty()) return err;
  UrlTarget target = InspectUrl(url);
  if (!target.error.empty()) return "download: " + target.error;
  if (target.scheme != "https" && !target.loopback) return "download: only https addresses are fetched: " + url;

  PartFile part(fileName);
  if (!part.error().empty()) return part.error();

  CurlRequest req(url);
  req.SetTimeLimit(DownloadSeconds());
  req.FollowRedirects(false);
  const int64_t maxBytes = DownloadMaxBytes();
  curl_easy_setopt(req.handle(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(maxBytes));
  int64_t received = 0;
  bool tooLarge = false;
  bool notOk = false;
  req.SetSink([&](std::string_view piece) {
    // Nothing but a 200's body may reach the file.
    if (req.Status() != 200) {
      notOk = true;
      return false;
    }
    // Counted before writing, so at most maxBytes reach the disk; a body of exactly maxBytes
    // passes. This also covers replies that announce no length.
    received += static_cast<int64_t>(piece.size());
    if (received > maxBytes) {
      tooLarge = true;
      return false;
    }
    return part.Write(piece);
  });
  std::string err = req.Perform();
  // Asked before err, because a sink that returns false makes Perform report only a general write
  // failure.
  if (tooLarge || req.code() == CURLE_FILESIZE_EXCEEDED) {
    return "download: the file is larger than " + std::to_string(maxBytes) + " bytes";
  }
  // The sink never runs for an empty body, so a 404 without one is caught by the second test.
  if (notOk || (err.empty() && req.Status() != 200)) return "download: the server answered " + req.StatusText();
  if (!part.error().empty()) return part.error();
  if (!err.empty()) return "download: " + err;
  return part.Keep(fileName);
}

}  // namespace baselib::network
