#include "baselib/zd/ini_file.h"

#include <fcntl.h>
#include <ini.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <mutex>
#include <sstream>

namespace baselib::zd {
namespace {

// Feeds the parser one line at a time: leading blanks dropped (no
// continuation lines) and over-long lines replaced by an empty line.
struct LineSource {
  std::string_view text;
  size_t pos = 0;
  int line = 0;
  std::vector<int> tooLong;
  size_t maxChars = 0;  // the longest line the parser's buffer takes, without its line break
};

char* NextLine(char* out, int size, void* stream) {
  auto* src = static_cast<LineSource*>(stream);
  if (src->pos >= src->text.size() || size < 2) return nullptr;
  size_t end = src->text.find('\n', src->pos);
  end = end == std::string_view::npos ? src->text.size() : end + 1;
  std::string_view line = src->text.substr(src->pos, end - src->pos);
  src->pos = end;
  ++src->line;
  // The byte-order mark may only lead the first line; keep it there.
  size_t skip = src->line == 1 && line.starts_with("\xEF\xBB\xBF") ? 3 : 0;
  size_t first = line.find_first_not_of(" \t", skip);
  if (first == std::string_view::npos) first = line.size();
  line.remove_prefix(first);
  src->maxChars = static_cast<size_t>(size - 2);
  if (line.size() > static_cast<size_t>(size - 1)) {
    src->tooLong.push_back(src->line);
    line = "\n";
  }
  std::memcpy(out, line.data(), line.size());
  out[line.size()] = '\0';
  return out;
}

int OnEntry(void* user, const char* section, const char* name, const char* value) {
  auto* file = static_cast<IniFile*>(user);
  file->Put(section ? section : "", name ? name : "", value ? value : "");
  return 1;
}

}  // namespace

std::string IniFile::Load(const std::string& path) {
  sections_.clear();
  opened_ = false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return "open " + path + ": " + std::strerror(errno ? errno : ENOENT);
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) return "read " + path + ": " + std::strerror(errno ? errno : EIO);
  std::string err = Parse(content.str(), path);
  opened_ = true;
  return err;
}

std::string IniFile::Parse(std::string_view text, const std::string& name) {
  sections_.clear();
  LineSource src;
  src.text = text;
  int rc = ini_parse_stream(NextLine, &src, OnEntry, this);
  if (rc == -2) return "read " + name + ": out of memory";
  std::string err;
  if (rc > 0) err = "parse " + name + ": error on line " + std::to_string(rc);
  if (!src.tooLong.empty()) {
    if (!err.empty()) err += "; ";
    err += "parse " + name + ": line " + std::to_string(src.tooLong.front()) + " is longer than " +
           std::to_string(src.maxChars) + " characters and was skipped";
  }
  return err;
}

void IniFile::Put(const std::string& section, const std::string& key, const std::string& value) {
  Section* target = nullptr;
  for (auto& [name, entries] : sections_) {
    if (name == section) target = &entries;
  }
  if (!target) {
    sections_.emplace_back(section, Section{});
    target = &sections_.back().second;
  }
  if (key.empty()) return;
  for (auto& [k, v] : *target) {
    if (k == key) {  // a repeated key: the later line wins
      v = value;
      return;
    }
  }
  target->emplace_back(key, value);
}

bool IniFile::HasSection(const std::string& name) const { return GetSection(name) != nullptr; }

const IniFile::Section* IniFile::GetSection(const std::string& name) const {
  for (const auto& [n, entries] : sections_) {
    if (n == name) return &entries;
  }
  return nullptr;
}

bool IniFile::Has(const std::string& section, const std::string& key) const {
  const Section* s = GetSection(section);
  if (!s) return false;
  for (const auto& [k, v] : *s) {
    if (k == key) return true;
  }
  return false;
}

std::string IniFile::Get(const std::string& section, const std::string& key,
                         const std::string& fallback) const {
  const Section* s = GetSection(section);
  if (!s) return fallback;
  for (const auto& [k, v] : *s) {
    if (k == key) return v;
  }
  return fallback;
}

std::string AppConfPath() {
  char buf[4096];
  if (!getcwd(buf, sizeof buf)) return "";
  std::string dir = buf;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  return dir + "/conf/app.conf";
}

namespace {

// What tells one state of the file from another without reading it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = -1;
  timespec mtime{}, ctime{};
  bool operator==(const FileIdentity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

FileIdentity IdentityOf(const struct stat& st) { return {st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim}; }

// File times advance in clock ticks, so a write in the same tick as the
// read before it can leave size and times unchanged. A file changed less
// than this long before it was read is therefore read again on every use
// until it has been quiet that long; after that any change shows in its
// identity (a new inode for a file renamed over it, a new change time for
// a write, truncation or chmod in place).
constexpr time_t kSettleSeconds = 2;

struct CachedConf {
  std::string path;
  FileIdentity id;
  bool settled = false;
  std::shared_ptr<const IniFile> ini;
};

std::mutex g_confMu;
CachedConf g_conf;
std::atomic<unsigned long> g_confReads{0};

std::shared_ptr<const IniFile> EmptyConf() {
  static const auto empty = std::make_shared<const IniFile>();
  return empty;
}

// Reads path whole through one descriptor, so that the identity belongs to
// the very bytes that were read even when the file is replaced meanwhile.
bool ReadWhole(const std::string& path, std::string& text, FileIdentity& id) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0;
  if (ok) id = IdentityOf(st);
  char buf[8192];
  while (ok) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

}  // namespace

std::shared_ptr<const IniFile> AppConf() {
  std::string path = AppConfPath();
  if (path.empty()) return EmptyConf();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return EmptyConf();
  std::lock_guard lock(g_confMu);
  if (g_conf.ini && g_conf.settled && g_conf.path == path && g_conf.id == IdentityOf(st)) return g_conf.ini;
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  std::string text;
  FileIdentity id;
  if (!ReadWhole(path, text, id)) return EmptyConf();
  ++g_confReads;
  auto ini = std::make_shared<IniFile>();
  ini->Parse(text, path);  // a bad line elsewhere does not hide the good ones
  g_conf.path = path;
  g_conf.id = id;
  g_conf.settled = now.tv_sec - std::max(id.ctime.tv_sec, id.mtime.tv_sec) >= kSettleSeconds;
  g_conf.ini = std::move(ini);
  return g_conf.ini;
}

unsigned long AppConfReads() { return g_confReads.load(); }

std::string LoadAppConf(const std::string& section, const std::string& key) {
  return AppConf()->Get(section, key);
}

}  // namespace baselib::zd
