#include "zdbilling/static_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <utility>

#include "baselib/common/file_beneath.h"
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
  baselib::common::BeneathFile file = baselib::common::OpenBeneath(root, rest);
  struct FdGuard {
    int fd;
    ~FdGuard() {
      if (fd >= 0) close(fd);
    }
  } guard{file.fd};
  int fd = guard.fd;
  if (fd < 0) return WriteNotFound(w);
  const struct stat& st = file.st;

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
