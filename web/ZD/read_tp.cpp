/*
 * Cuts a marked section out of a theme's HTML file and fills in its placeholders. ReadTP takes the
 * theme setting first, since both the cache switch and the directory come from it, then tries the
 * cache, checks the path, reads the file, cuts, fills and stores the result. Failures come back as
 * plain text in place of the section and leave before the store, so they are not cached.
 */
#include "web/ZD/read_tp.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::common::ReplaceAll;

// One key for whichever theme is active: after backend_theme_id changes, the old variables are
// still answered until this entry is gone.
constexpr const char* kThemeConfigKey = "is_tp_backend_theme_config";

bool IsConsoleFile(const std::string& tp) { return tp == "zerdak" || tp.starts_with("admin"); }

// Template names are fixed words of the program; anything that could step
// out of the theme directory is treated as a missing file.
bool IsPlainName(const std::string& tp) {
  return !tp.empty() && tp.find_first_of("/\\") == std::string::npos && tp.find('\0') == std::string::npos &&
         tp != "." && tp != "..";
}

// The theme directory must stay below the working directory.
bool StaysBelowWorkDir(const std::string& dir) {
  // Normalising works on the text alone, so "a/../../b" becomes "../b" and is refused, while
  // "a/../b" becomes "b" and passes.
  std::filesystem::path p = std::filesystem::path(dir).lexically_normal();
  if (p.is_absolute()) return false;
  for (const auto& part : p) {
    if (part == "..") return false;
  }
  return true;
}

// At most one of missing and error is set; with neither, text holds the content.
struct FileRead {
  bool missing = false;
  std::string error;
  std::string text;
};

FileRead ReadWhole(const std::string& path) {
  FileRead result;
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    // A path that does not exist is reported apart from other failures, because ReadTP answers the
    // two with different texts.
    if (errno == ENOENT || errno == ENOTDIR) {
      result.missing = true;
    } else {
      result.error = std::strerror(errno);
    }
    return result;
  }
  // Opening a directory as a stream can succeed on Linux, so it is turned away before the open.
  if (S_ISDIR(st.st_mode)) {
    result.error = "read " + path + ": is a directory";
    return result;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    result.error = "open " + path + ": " + std::strerror(errno);
    return result;
  }
  std::ostringstream buf;
  // An empty file sets the fail state of buf, which is not tested; text then stays empty and
  // ReadTP answers that the start tag is missing.
  buf << in.rdbuf();
  if (in.bad()) {
    result.error = "read " + path + ": " + std::strerror(errno);
    return result;
  }
  result.text = buf.str();
  return result;
}

std::string StartMarker(const std::string& part) { return "<!--s#" + part + "-->"; }
std::string EndMarker(const std::string& part) { return "<!--e#" + part + "-->"; }

// The variables of the active back-end theme, fetched once and then cached
// (also when empty, so that a theme without variables costs no query).
std::string ThemeVariables(const std::string& tpPath) {
  std::string cached = Cache0(kThemeConfigKey);
  if (!cached.empty()) return cached;
  std::string id = baselib::json::GetValue(tpPath, "backend_theme_id");
  std::string config;
  if (!id.empty() && baselib::common::IsNum(id)) {
    config = baselib::mysql::SingleValue("SELECT config FROM sysconfig WHERE type = 11 AND id = ?", {id});
  }
  Add_Cache0(kThemeConfigKey, config);
  return config;
}

std::string FillThemeVariables(std::string section, const std::string& variables) {
  if (variables.empty()) return section;
  auto [members, error] = baselib::json::Deserialize2(variables);
  // Variables that do not decode leave the section as it is, placeholders included.
  if (!error.empty()) return section;
  for (const auto& [key, value] : members) {
    // Replacements run one after another over the whole section, so a value that itself contains
    // "{$K}" is filled too if K comes later in members.
    section = ReplaceAll(section, "{$" + key + "}", baselib::common::UnConvertString(value));
  }
  return section;
}

std::string ThemeDirectory(const std::string& tpPath, const std::string& tp) {
  std::string dir = baselib::json::GetValue(tpPath, IsConsoleFile(tp) ? "backend" : "backend_c");
  if (dir.starts_with("/")) dir.erase(0, 1);
  // An empty setting becomes "/", which StaysBelowWorkDir refuses as absolute, so ReadTP answers
  // that the template is not found.
  if (!dir.ends_with("/")) dir += "/";
  return dir;
}

}  // namespace

std::string ThemeDirectoryFor(const std::string& tp) { return ThemeDirectory(ReadConfig("tp_path"), tp); }

std::string ReadTP(const std::string& tp, const std::string& part) {
  const std::string cacheKey = "is_tp_backend_" + tp + "_" + part;
  // Without the theme setting no template can be found: the page says the
  // database failed, never that the template is missing.
  const baselib::mysql::TextResult setting = ReadConfigChecked("tp_path");
  if (!setting.error.empty()) return setting.error;
  const std::string& tpPath = setting.value;
  std::string cached = Cache0(cacheKey);
  if (baselib::json::GetValue(tpPath, "backend_cache") == "1" && !cached.empty()) return cached;

  std::string dir = ThemeDirectory(tpPath, tp);
  if (!IsPlainName(tp) || !StaysBelowWorkDir(dir)) return kTemplateNotFound;
  FileRead file = ReadWhole(dir + tp + ".html");
  if (file.missing) return kTemplateNotFound;
  if (!file.error.empty()) return kTemplateReadError + file.error;

  std::string section = part;
  // Only the section name changes here; cacheKey keeps "usermain", so the fallback is cached under
  // the name the caller asked for.
  if (part == "usermain" && file.text.find(StartMarker(part)) == std::string::npos) section = "main";
  const std::string start = StartMarker(section);
  size_t from = file.text.find(start);
  if (from == std::string::npos) return kTemplateStartTagNotFound;
  from += start.size();
  // The search starts behind the start marker, so an end marker standing earlier in the file is
  // not taken.
  size_t to = file.text.find(EndMarker(section), from);
  if (to == std::string::npos) return kTemplateEndTagNotFound;

  // The theme path goes in before the variables, so a variable's value containing
  // "{$zerdak_themePath}" keeps that text.
  std::string text = ReplaceAll(std::string_view(file.text).substr(from, to - from), "{$zerdak_themePath}", dir);
  text = FillThemeVariables(std::move(text), ThemeVariables(tpPath));
  // Stored whatever backend_cache says; that switch governs reading alone.
  Add_Cache0(cacheKey, text);
  return text;
}

}  // namespace ZD
