// Data steps of the schema migration: old values moved into new columns,
// menu entries, theme paths and access-control limits. Stored JSON is read
// with the text scan or the decoder and written with the JSON encoder.
#include <string>
#include <vector>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_replace.h"
#include "baselib/json/json.h"
#include "baselib/jsonpath/jsonpath.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/schema_migration_steps.h"
#include "web/ZD/settings.h"

namespace ZD::migration {
namespace {

using baselib::common::IsNum;
using baselib::common::ReplaceAll;
using baselib::json::GetValue;
using baselib::json::Serialize;
using baselib::json::StringMap;
using baselib::mysql::ExecuteSqlRs;
using baselib::mysql::SingleValue;

// The value of a type-0 setting straight from the table (the cache may be
// older than what an earlier step just wrote).
std::string SettingValue(const std::string& ename) {
  return SingleValue("SELECT value FROM sysconfig WHERE type = 0 AND ename = ?", {ename});
}

std::string StoreSettingValue(const std::string& ename, const std::string& value) {
  return Write("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = ?", {value, ename});
}

}  // namespace

std::string RebuildDefaultModuleConfigs() {
  auto rs = ExecuteSqlRs("SELECT id, value, config FROM sysconfig WHERE type = 3");
  for (const auto& row : rs.rows) {
    if (baselib::jsonpath::Get(row.at("value"), "module").String() != "/modules/product/Default/mapi.go") continue;
    const std::string& config = row.at("config");
    // Only configurations that still hold an escaped quotation mark are
    // rebuilt: a rebuilt one is written by the encoder, which never leaves a
    // bare "&quot;", so running the step again leaves it alone (the sanitiser
    // must not be applied twice).
    if (config.find("&quot;") == std::string::npos) continue;
    auto doc = baselib::jsonpath::Parse(config);
    if (!doc.IsObject()) continue;
    StringMap members;
    for (const auto& [key, member] : doc.Map()) {
      std::string text = member.String();
      if (text.find("&quot;") != std::string::npos) continue;  // the broken, twice-escaped values
      members[key] = baselib::common::ConvertString(text);
    }
    if (members.empty()) continue;
    auto rebuilt = Serialize(members);
    if (!rebuilt.error.empty()) continue;
    if (std::string err = Write("UPDATE sysconfig SET config = ? WHERE id = ?", {rebuilt.bytes, row.at("id")});
        !err.empty()) {
      return err;
    }
  }
  ReloadSettings();
  return "";
}

std::string FillProductModuleNames() {
  auto rs = ExecuteSqlRs("SELECT id, module FROM products WHERE modulename = '' AND module > 0");
  for (const auto& row : rs.rows) {
    std::string value = SingleValue("SELECT value FROM sysconfig WHERE type = 3 AND id = ?", {row.at("module")});
    std::string name = ReplaceAll(ReplaceAll(GetValue(value, "module"), "/modules/product/", ""), "/mapi.go", "");
    if (name.empty()) continue;
    if (std::string err = Write("UPDATE products SET modulename = ? WHERE id = ?", {name, row.at("id")}); !err.empty()) {
      return err;
    }
  }
  return "";
}

std::string CopyServiceAddresses() {
  auto rs = ExecuteSqlRs("SELECT id, config FROM services WHERE ssip = ''");
  for (const auto& row : rs.rows) {
    std::string ip = GetValue(row.at("config"), "ip");
    if (ip.empty()) continue;
    std::string err = Write("UPDATE services SET ssip = ?, ssips = ? WHERE id = ?",
                                 {ip, GetValue(row.at("config"), "additionals_ip"), row.at("id")});
    if (!err.empty()) return "同步全部IP到ssip字段出错：" + err;
  }
  return "";
}

std::string PointRealnameMenuToModules() {
  std::string id =
      SingleValue("SELECT id FROM sysconfig WHERE type = 8 AND LOCATE('mt=realname', value) > 0 ORDER BY id DESC LIMIT 1");
  if (!IsNum(id)) return "";
  return Write("UPDATE sysconfig SET value = ? WHERE id = ?", {MenuValue("2", "_self", "?c=modules&mt=certification"), id});
}

std::string AddHistoryMenu() {
  if (SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = 8 AND LOCATE('?c=history', value) > 0") != "0") {
    return "";
  }
  auto rs = ExecuteSqlRs("SELECT subid FROM sysconfig WHERE type = 8 AND LOCATE('?c=user', value) > 0 ORDER BY id LIMIT 1");
  if (!rs.error.empty()) return rs.error;
  if (rs.rows.empty()) return "";
  MenuRow row;
  row.name = "登录历史";
  row.ename = "amenu history";
  row.area = "2";
  row.url = "?c=history";
  row.type = 8;
  row.status = 2;
  row.sort = 4;
  row.subid = rs.rows[0].at("subid");
  return WriteTransaction([&](baselib::mysql::Tx& tx) { return InsertMenuRowOnce(tx, row); });
}

std::string SplitFinanceMenu() {
  if (SingleValue("SELECT COUNT(*) FROM sysconfig WHERE type = 7 AND LOCATE('?c=transaction', value) > 0") != "0") {
    return "";
  }
  auto rs = ExecuteSqlRs(
      "SELECT id, sort FROM sysconfig WHERE type = 7 AND LOCATE('?c=finance', value) > 0 ORDER BY id LIMIT 1");
  if (!rs.error.empty()) return rs.error;
  if (rs.rows.empty() || !IsNum(rs.rows[0].at("id")) || !IsNum(rs.rows[0].at("sort"))) return "";
  const std::string oldId = rs.rows[0].at("id");
  const std::string oldSort = rs.rows[0].at("sort");
  constexpr char kInsert[] =
      "INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
      "VALUES (?, ?, ?, '', 7, '', 0, ?, ?, ?)";
  // The old single entry becomes a group with two children, in one
  // transaction: the menu never shows neither or both forms. The group takes
  // the old entry's place and is shown to everyone, as the entry was.
  return WriteTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    if (auto r = tx.Exec("DELETE FROM sysconfig WHERE id = ?", {oldId}); !r.error.empty()) return r.error;
    auto parent = tx.Exec(kInsert, {"财务管理", "financeLink", MenuValue("0", "_self", "javascript:;"), oldSort, 0, 1});
    if (!parent.error.empty()) return parent.error;
    const std::string parentId = std::to_string(parent.insertId);
    if (auto r = tx.Exec(kInsert, {"账户充值", "none", MenuValue("0", "_self", "?c=finance"), 1, parentId, 0});
        !r.error.empty()) {
      return r.error;
    }
    auto r = tx.Exec(kInsert, {"交易流水", "none", MenuValue("0", "_self", "?c=transaction"), 2, parentId, 0});
    return r.error;
  });
}

std::string SplitThemePaths() {
  std::string value = SettingValue("tp_path");
  if (value.empty() || IsNum(GetValue(value, "backend_c_theme_id"))) return "";
  auto [tp, err] = baselib::json::Deserialize2(value);
  if (!err.empty()) return err;
  // The old back-end theme served the client area: it becomes backend_c, and
  // the console gets the default theme.
  if (IsNum(tp["backend_theme_id"]) && !tp["backend"].empty()) {
    tp["backend_c"] = ReplaceAll(tp["backend"], "backend", "backend_c");
    tp["backend_c_theme_id"] = tp["backend_theme_id"];
  }
  tp["backend"] = "templates/backend/default/";
  auto encoded = Serialize(tp);
  if (!encoded.error.empty()) return encoded.error;
  return StoreSettingValue("tp_path", encoded.bytes);
}

std::string MoveBackendThemes() {
  auto rs = ExecuteSqlRs("SELECT id, value FROM sysconfig WHERE type = 11");
  for (const auto& row : rs.rows) {
    if (GetValue(row.at("value"), "path").find("templates/backend/") == std::string::npos) continue;
    auto [theme, err] = baselib::json::Deserialize2(row.at("value"));
    if (!err.empty()) continue;
    theme["path"] = ReplaceAll(theme["path"], "templates/backend/", "templates/backend_c/");
    auto encoded = Serialize(theme);
    if (!encoded.error.empty()) continue;
    if (std::string e = Write("UPDATE sysconfig SET value = ? WHERE id = ?", {encoded.bytes, row.at("id")}); !e.empty()) {
      return e;
    }
  }
  return "";
}

std::string AddVcodeSessionTimeout() {
  std::string value = SettingValue("access_control");
  if (value.empty() || IsNum(GetValue(value, "vcode_session_timeout"))) return "";
  auto [ac, err] = baselib::json::Deserialize2(value);
  if (!err.empty()) return "";
  ac["vcode_session_timeout"] = "300";
  auto encoded = Serialize(ac);
  return encoded.error.empty() ? StoreSettingValue("access_control", encoded.bytes) : "";
}

std::string AddLoginErrorLimits() {
  std::string value = SettingValue("access_control");
  if (IsNum(GetValue(value, "vcode_loginerr_count"))) return "";
  auto [ac, err] = baselib::json::Deserialize2(value);
  if (!err.empty()) return "insert vcode_loginerr_count errr:" + err;
  ac["vcode_loginerr_count"] = "10";
  ac["vcode_disable_login_minute"] = "1";
  auto encoded = Serialize(ac);
  if (!encoded.error.empty()) return "insert vcode_loginerr_count errr:" + encoded.error;
  return StoreSettingValue("access_control", encoded.bytes);
}

std::string RecountUserServices() {
  return Write("UPDATE users SET vcount = (SELECT COUNT(*) FROM services WHERE services.userid = users.id)");
}

}  // namespace ZD::migration
