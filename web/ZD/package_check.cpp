#include "web/ZD/package_check.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>

#include "baselib/common/text_basics.h"
#include "baselib/encryption/encryption.h"

namespace ZD {
namespace {

bool HasDotDot(const std::string& path) {
  for (const auto& part : baselib::common::SplitText(path, '/')) {
    if (part == "..") return true;
  }
  return false;
}

// The path's components: "./" in front and "/" behind dropped, split at
// "/". Empty when the path has an empty or "." component anywhere else:
// tar reads "bin//x" and "bin/./x" as "bin/x", so such names are refused
// rather than matched as written.
std::vector<std::string> Components(const std::string& path) {
  std::string p = path.rfind("./", 0) == 0 ? path.substr(2) : path;
  while (!p.empty() && p.back() == '/') p.pop_back();
  std::vector<std::string> parts = baselib::common::SplitText(p, '/');
  for (const auto& part : parts) {
    if (part.empty() || part == ".") return {};
  }
  return parts;
}

// True when the first parts of whole equal every part of head.
bool StartsWith(const std::vector<std::string>& whole, const std::vector<std::string>& head) {
  return head.size() <= whole.size() && std::equal(head.begin(), head.end(), whole.begin());
}

// A member lies inside an allowed folder when the folder's components lead
// its path: "bin/Alipay" admits "bin/Alipay" and "bin/Alipay/x", never
// "bin/AlipayDangMianFu" (another add-on's program). A folder entry on the
// way to an allowed folder ("bin/", "static/modules/") is admitted too; the
// unpacking keeps existing folders as they are.
bool Inside(const std::string& path, bool isFolder, const std::vector<std::string>& prefixes) {
  if (prefixes.empty()) return true;
  std::vector<std::string> member = Components(path);
  if (member.empty()) return false;
  for (const auto& prefix : prefixes) {
    std::vector<std::string> allowed = Components(prefix);
    if (allowed.empty()) continue;
    if (StartsWith(member, allowed)) return true;
    if (isFolder && StartsWith(allowed, member)) return true;
  }
  return false;
}

}  // namespace

std::string FileSha256(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
  char buf[65536];
  while (in.read(buf, sizeof buf) || in.gcount() > 0) EVP_DigestUpdate(ctx.get(), buf, static_cast<size_t>(in.gcount()));
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx.get(), digest, &len);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < len; ++i) {
    out.push_back(hex[digest[i] >> 4]);
    out.push_back(hex[digest[i] & 15]);
  }
  return out;
}

std::string CheckPackageArchive(const std::string& path, const PackageRules& rules) {
  if (!rules.sha256.empty()) {
    std::string actual = FileSha256(path);
    if (actual.empty()) return "package not readable: " + path;
    if (!baselib::encryption::ConstantTimeEquals(actual, rules.sha256)) return "package checksum mismatch";
  }
  std::unique_ptr<archive, decltype(&archive_read_free)> a(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  archive_read_support_format_gnutar(a.get());
  if (archive_read_open_filename(a.get(), path.c_str(), 65536) != ARCHIVE_OK) {
    return std::string("package is not a readable .tar.gz: ") + archive_error_string(a.get());
  }
  archive_entry* entry = nullptr;
  int members = 0;
  for (;;) {
    int rc = archive_read_next_header(a.get(), &entry);
    if (rc == ARCHIVE_EOF) break;
    if (rc != ARCHIVE_OK) return std::string("package is damaged: ") + archive_error_string(a.get());
    ++members;
    const char* raw = archive_entry_pathname(entry);
    std::string name = raw ? raw : "";
    if (name.empty() || name[0] == '/' || name[0] == '\\') return "package member has an absolute path: " + name;
    if (HasDotDot(name)) return "package member leaves the folder: " + name;
    // Windows' tar reads "\" as "/": "bin/Mod\..\..\x" would leave the folder
    // there while looking like one name here.
    if (name.find('\\') != std::string::npos) return "package member has a backslash in its path: " + name;
    mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR) return "package member is not a plain file or folder: " + name;
    if (archive_entry_hardlink(entry)) return "package member is a link: " + name;
    if (!Inside(name, type == AE_IFDIR, rules.allowedPrefixes)) return "package member outside the add-on's folders: " + name;
    archive_read_data_skip(a.get());
  }
  if (members == 0) return "package is empty";
  return "";
}

}  // namespace ZD
