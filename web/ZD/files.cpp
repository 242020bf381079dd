/*
 * Answers questions about uploads and about files on disk. Upload rules come from a fixed table,
 * and an image's format is read from its leading bytes. The disk helpers avoid exceptions for file
 * system errors: they use error codes or stream states and turn a failure into an empty text, an
 * error text or a yes/no answer.
 */
#include "web/ZD/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "baselib/common/text_case.h"

namespace ZD {
namespace {

struct UploadKind {
  const char* kind;
  const char* exts;
  const char* prefix;
};

constexpr UploadKind kUploadKinds[] = {
    {"btheme", "jpg,gif,png,bmp,css,js,html,zip", "templates/backend/"},
    {"ftheme", "jpg,gif,png,bmp,css,js,html,zip", "templates/frontend/"},
    {"btheme_c", "jpg,gif,png,bmp,css,js,html,zip", "templates/backend_c/"},
    {"js_plugin", "html,htm,jpg,gif,png,bmp,css,js,zip", "static/js_plugin/"},
    {"attachment", "jpg,gif,png,bmp,zip,rar,7z", "static/attachment/"},
    {"get_temp_dir", "", "static/temp/"},
};

}  // namespace

std::string GetUploadConfig(const std::string& kind, const std::string& field) {
  for (const auto& k : kUploadKinds) {
    if (kind != k.kind) continue;
    if (field == "exts") return k.exts;
    if (field == "prefix") return k.prefix;
    return "";
  }
  return "";
}

std::string ImageKindOf(std::string_view data) {
  if (data.starts_with(std::string_view("\x89PNG\r\n\x1a\n", 8))) return "png";
  if (data.starts_with("\xff\xd8\xff")) return "jpeg";
  if (data.starts_with("GIF87a") || data.starts_with("GIF89a")) return "gif";
  // In a RIFF container bytes 4 to 7 hold a size that differs per file, so they are skipped; the
  // length test must come first because substr throws past the end.
  if (data.size() >= 12 && data.starts_with("RIFF") && data.substr(8, 4) == "WEBP") return "webp";
  return "";
}

std::string UploadExtension(const std::string& fileName) {
  size_t dot = fileName.rfind('.');
  // "a.b/c" has no extension, as its last dot belongs to a folder; "x.tar.GZ" gives ".gz".
  if (dot == std::string::npos || fileName.find('/', dot) != std::string::npos) return "";
  return baselib::common::AsciiLower(fileName.substr(dot));
}

std::string GetModulsName(const std::string& kind) {
  std::error_code ec;
  std::filesystem::directory_iterator it("static/modules/" + kind, ec);
  if (ec) return "";
  // The directory iterator promises no order, so the set supplies it.
  std::set<std::string> names;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) return "";
    names.insert(it->path().filename().string());
  }
  std::string out;
  for (const auto& n : names) {
    if (!out.empty()) out += ',';
    out += n;
  }
  return out;
}

TextResult GetCurrentDirectory() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {"", ec.message()};
  std::string dir = exe.parent_path().string();
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return {dir, ""};
}

bool CheckFileIsExist(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return true;
  // Other failures, such as a folder that may not be searched, count as existing because absence
  // was not proven.
  return errno != ENOENT;
}

TextResult OpenFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {"", "open " + path + ": " + std::strerror(errno ? errno : ENOENT)};
  std::ostringstream content;
  // An empty file sets the fail state on content, not on in, so it is returned as "" without an
  // error.
  content << in.rdbuf();
  if (in.bad()) return {"", "read " + path + ": " + std::strerror(errno ? errno : EIO)};
  return {content.str(), ""};
}

}  // namespace ZD
