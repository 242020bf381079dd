#include "web/rAdmin/theme_forms.h"

#include <filesystem>

#include "baselib/common/html_escape.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/files.h"
#include "web/ZD/read_tp.h"
#include "web/ZD/value_cache.h"
#include "web/rAdmin/cache_clear.h"
#include "web/rAdmin/post_only.h"

namespace rAdmin {
namespace {

namespace fs = std::filesystem;
using baselib::json::GetValue;
using baselib::mysql::Tx;

// What differs between the front site's themes and the client area's.
struct ThemeArea {
  const char* word;           // the page's console word and upload kind
  const char* settingsType;   // "12" or "11"
  const char* folderKind;     // the upload kind whose prefix is the themes' root
  const char* dirMember;      // tp_path member of the active theme's folder
  const char* idMember;       // tp_path member of the active theme's record id
  const char* cacheMember;    // tp_path member of the page or template cache switch
  const char* listColumns;    // the record columns the page lists
  const char* listOrder;
};

const ThemeArea kFront{"ftheme",   "12", "ftheme", "frontend", "frontend_theme_id", "frontend_cache",
                       "id, name, ename, value, remark, status, main", "id ASC"};
const ThemeArea kBack{"btheme",    "11", "btheme_c", "backend_c", "backend_c_theme_id", "backend_cache",
                      "id, name, ename, value, remark, status, subid, main, sort", "sort ASC"};

bool IsFront(const ThemeArea& area) { return &area == &kFront; }

bool IsFolderNameChar(char ch) {
  return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' || ch == '-';
}

// The tp_path setting, read and locked for the rest of the transaction: two
// changes at once would each write back the other's old members.
std::string LockedTpPath(Tx& tx, std::string& value) {
  auto rows = tx.Query("SELECT value FROM sysconfig WHERE type = 0 AND ename = 'tp_path' FOR UPDATE");
  if (!rows.error.empty()) return rows.error;
  value = rows.rows.empty() ? "" : rows.rows.front()["value"];
  return "";
}

std::string WriteTpPath(Tx& tx, const nlohmann::json& tpPath) {
  baselib::json::SerializeResult text = baselib::json::Serialize(tpPath);
  if (!text.error.empty()) return text.error;
  return tx.Exec("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'tp_path'", {text.bytes}).error;
}

// "1" when the request value is exactly "1".
std::string Switch(const Request& r, std::string_view name) { return r.FormValue(name) == "1" ? "1" : "0"; }

std::string Activate(const ThemeArea& area, ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  // Nothing chosen: nothing to do (the front page's old answer).
  if (id == "0" && IsFront(area)) return Reply(w, "0");
  auto record = baselib::mysql::ExecuteSqlRs("SELECT id, value FROM sysconfig WHERE type = ? AND id = ?",
                                             {area.settingsType, id});
  if (!record.error.empty()) return ReplyError(w, record.error);
  // The record's own id: "+12" or "12.0" would find it too, but is no id to keep.
  const std::string recordId = record.rows.empty() ? "" : record.rows.front()["id"];
  std::string path = record.rows.empty() ? "" : GetValue(record.rows.front()["value"], "path");
  if (IsFront(area)) {
    path = baselib::common::ReplaceAll(path, "\\", "");
  } else if (path.starts_with("/")) {
    path.erase(0, 1);
  }
  // An unknown theme, a folder outside the themes' root or one that is gone
  // would leave the site without templates.
  if (ThemeFolder(ZD::GetUploadConfig(area.folderKind, "prefix"), path).empty()) return Reply(w, kThemeMissing);

  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    std::string text;
    if (std::string e = LockedTpPath(tx, text); !e.empty()) return e;
    auto [tpPath, parseError] = baselib::json::Deserialize(text);
    if (!parseError.empty()) return parseError;
    tpPath[area.dirMember] = path;
    tpPath[area.idMember] = recordId;
    if (std::string e = WriteTpPath(tx, tpPath); !e.empty()) return e;
    if (std::string e = tx.Exec("UPDATE sysconfig SET status = 0 WHERE type = ?", {area.settingsType}).error;
        !e.empty()) {
      return e;
    }
    return tx.Exec("UPDATE sysconfig SET status = 1 WHERE type = ? AND id = ?", {area.settingsType, recordId}).error;
  });
  if (!error.empty()) return ReplyError(w, error);
  ClearCacheAction(area.settingsType);
  return Reply(w, "0");
}

std::string FrontSetting(ResponseWriter& w, Request& r) {
  const std::string cache = Switch(r, "frontend_cache");
  const std::string mode = Number(r, "site_url_mode");
  const std::string url = mode == "2" ? Text(r, "site_url_url") : "";
  std::string siteMode = baselib::json::Serialize(baselib::json::StringMap{{"mode", mode}, {"url", url}}).bytes;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    std::string text;
    if (std::string e = LockedTpPath(tx, text); !e.empty()) return e;
    auto [tpPath, parseError] = baselib::json::Deserialize(text);
    if (!parseError.empty()) return parseError;
    tpPath[kFront.cacheMember] = cache;
    if (std::string e = WriteTpPath(tx, tpPath); !e.empty()) return e;
    return tx.Exec("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'site_url_mode'", {siteMode}).error;
  });
  if (!error.empty()) return ReplyError(w, error);
  ZD::ClearIsCacheValue("config");
  return Reply(w, "0");
}

std::string BackSetting(ResponseWriter& w, Request& r) {
  const std::string cache = Switch(r, "backend_cache");
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    std::string text;
    if (std::string e = LockedTpPath(tx, text); !e.empty()) return e;
    // The client area's readers take every member as text.
    auto [members, parseError] = baselib::json::Deserialize2(text);
    if (!parseError.empty()) return parseError;
    members[kBack.cacheMember] = cache;
    nlohmann::json tpPath(members);
    return WriteTpPath(tx, tpPath);
  });
  if (!error.empty()) return ReplyError(w, error);
  ZD::ClearIsCacheValue("config");
  return Reply(w, "0");
}

// "1" when the market knows a newer version of the kind than the one the
// administrator acknowledged.
std::string UpdateFlag(const std::string& kind) {
  std::string record = baselib::mysql::SingleValue(
      "SELECT config FROM sysconfig WHERE type = 0 AND ename = 'sys_check_update'");
  return GetValue(record, kind) == GetValue(record, "local_" + kind) ? "0" : "1";
}

std::string Page(const ThemeArea& area, const std::string& c) {
  std::string themes = baselib::json::SqlDataReaderToJson(std::string("SELECT ") + area.listColumns +
                                                         " FROM sysconfig WHERE type = ? ORDER BY " + area.listOrder,
                                                         {area.settingsType});
  return Fill(ZD::ReadTP("admin_theme", c),
              {{"themeList", baselib::common::JsonForPage(themes)},
               {"updates", UpdateFlag(area.word)},
               {"upload_action", area.word},
               {"dir_prefix", ZD::GetUploadConfig(area.word, "prefix")},
               {"file_exts", ZD::GetUploadConfig(area.word, "exts")}});
}

}  // namespace

std::string ThemeFolder(const std::string& root, const std::string& path) {
  if (root.empty() || !path.starts_with(root) || !path.ends_with("/")) return "";
  std::string_view name(path);
  name = name.substr(root.size(), name.size() - root.size() - 1);
  if (name.empty()) return "";
  for (char ch : name) {
    if (!IsFolderNameChar(ch)) return "";
  }
  // A link may point anywhere: the folder's real place decides.
  std::error_code ec;
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return "";
  fs::path real = fs::canonical(path, ec);
  if (ec || real.parent_path() != realRoot || !fs::is_directory(real, ec)) return "";
  return path;
}

std::string frontendthemeForm(const std::string& c, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (!at.empty()) {
    if (!IsPost(r)) return Reply(w, kChangeNeedsPost);
    if (at == "setting") return FrontSetting(w, r);
    if (at == "active") return Activate(kFront, w, r);
    return "";
  }
  return Page(kFront, c);
}

std::string backendthemeForm(const std::string& c, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  if (!at.empty()) {
    if (!IsPost(r)) return Reply(w, kChangeNeedsPost);
    if (at == "setting") return BackSetting(w, r);
    if (at == "active") return Activate(kBack, w, r);
    if (at == "uploadlogo") return UploadLogo(w, r);
    return "";
  }
  return Page(kBack, c);
}

}  // namespace rAdmin
