#include "web/rAdmin/usertype_form.h"

#include <algorithm>
#include <string_view>

#include "baselib/common/html_escape.h"
#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/group_rights.h"

namespace rAdmin {
namespace {

using baselib::mysql::Row;

constexpr char kDefaultGroup[] = "Can not remove the default user group";
constexpr char kInvalidKind[] = "Invalid uttype";
constexpr char kNoRightsPlain[] = "No administrative privileges";
constexpr char kKeepAdminGroup[] = "The default administrator group must stay an administrator group with rights";

// A whole number, optionally negative, as the database reads it: leading
// zeros dropped, so that "010" is the 10 it names when it meets a test of
// the default groups; "" for any other text.
std::string WholeNumber(std::string_view text) {
  const bool negative = text.starts_with('-');
  std::string_view digits = text.substr(negative ? 1 : 0);
  if (!baselib::common::IsNumber(digits)) return "";
  digits.remove_prefix(std::min(digits.find_first_not_of('0'), digits.size() - 1));
  return digits == "0" ? std::string(digits) : (negative ? "-" : "") + std::string(digits);
}

// The group number of a save ("-2" asks for a new group); "-1", which
// names no group, for anything else.
std::string GroupNumber(Request& r) {
  std::string number = WholeNumber(Text(r, "utype"));
  return number.empty() ? "-1" : number;
}

// Every posted config_<key> field; group 10's utupgrade is always "-1".
baselib::json::StringMap PostedConfig(const Request& r, const std::string& group) {
  baselib::json::StringMap config;
  for (const auto& [name, values] : r.postForm) {
    if (name.size() <= 6 || !name.starts_with("config_") || values.empty()) continue;
    std::string key = name.substr(7);
    config[key] = group == "10" && name.starts_with("config_utupgrade") ? "-1" : values.front();
  }
  return config;
}

bool GrantsAnything(const baselib::json::StringMap& config) {
  for (const auto& [key, value] : config) {
    if (value == "1" && IsRightsKey(key)) return true;
  }
  return false;
}

bool NamesRightsKey(const baselib::json::StringMap& config) {
  for (const auto& [key, value] : config) {
    if (IsRightsKey(key)) return true;
  }
  return false;
}

std::string Save(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string group = GroupNumber(r);
  const std::string kind = Id(r, "uttype");
  if (kind != "0" && kind != "1" && kind != "10") return ReplyError(w, kInvalidKind);
  const std::string name = Text(r, "name", 50);
  const baselib::json::StringMap config = PostedConfig(r, group);
  // Whoever does not hold every right cannot hand rights out: not to a new
  // or existing administrator group, nor by keys that would act once a
  // group became one.
  const ZD::AdminRight every = HoldsEveryRight(w, r, uid);
  if (!every.error.empty()) return ReplyError(w, every.error);
  if (!every.allowed) {
    if (kind == "10" || NamesRightsKey(config)) return ReplyError(w, kNoRightsPlain);
    if (group != "-2") {
      const baselib::mysql::TextResult groupKind = ZD::GroupKind(group);
      if (!groupKind.error.empty()) return ReplyError(w, groupKind.error);
      if (groupKind.value == "10") return ReplyError(w, kNoRightsPlain);
    }
  }
  // Group 10 is where the first administrator lives: as another kind, or
  // granting nothing, it would lock every administrator out.
  if (group == "10" && (kind != "10" || !GrantsAnything(config))) return ReplyError(w, kKeepAdminGroup);
  auto encoded = baselib::json::Serialize(config);
  if (!encoded.error.empty()) return ReplyError(w, encoded.error);
  std::string error;
  if (group == "-2") {
    // The highest number is read under a lock so that two new groups never
    // share one.
    error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
      auto top = tx.Query("SELECT utype FROM usertype ORDER BY utype DESC LIMIT 1 FOR UPDATE");
      if (!top.error.empty()) return top.error;
      long long next = top.rows.empty() ? 1 : std::stoll(top.rows.front()["utype"]) + 1;
      return tx.Exec("INSERT INTO usertype (utype, name, uttype, config) VALUES (?, ?, ?, ?)",
                     {next, name, kind, encoded.bytes})
          .error;
    });
  } else {
    error = baselib::mysql::ExecuteSql("UPDATE usertype SET name = ?, uttype = ?, config = ? WHERE utype = ?",
                                       {name, kind, encoded.bytes, group});
  }
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string SaveOrder(ResponseWriter& w, Request& r) {
  std::vector<baselib::mysql::Statement> updates;
  for (const auto& [name, values] : r.postForm) {
    std::string group;
    for (size_t at = 0; at < name.size();) {
      if (name.compare(at, 4, "sort") == 0) {
        at += 4;
      } else {
        group.push_back(name[at++]);
      }
    }
    if (values.empty() || WholeNumber(group).empty() || WholeNumber(values.front()).empty()) continue;
    updates.push_back({"UPDATE usertype SET sort = ? WHERE utype = ?", {values.front(), group}});
  }
  std::string error = baselib::mysql::ExecuteSql_Arr(updates);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string Delete(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string group = WholeNumber(Id(r, "utype"));
  if (group == "0" || group == "10") return ReplyError(w, kDefaultGroup);
  const baselib::mysql::TextResult groupKind = ZD::GroupKind(group);
  if (!groupKind.error.empty()) return ReplyError(w, groupKind.error);
  if (groupKind.value == "10") {
    const ZD::AdminRight every = HoldsEveryRight(w, r, uid);
    if (!every.error.empty()) return ReplyError(w, every.error);
    if (!every.allowed) return ReplyError(w, kNoRightsPlain);
  }
  std::string error = baselib::mysql::ExecuteSql_Arr({{"UPDATE users SET utype = 0 WHERE utype = ?", {group}},
                                                      {"DELETE FROM usertype WHERE utype = ?", {group}}});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string ListView(const std::string& c, Request& r) {
  const std::string kind = Text(r, "uttype");
  ListSpec spec;
  spec.table = "usertype";
  // The rows carry the group number in their id attribute.
  spec.columns = "utype AS id, name, price, balance, uttype, config, sort";
  spec.order = "usertype.id asc";
  spec.where.Numeric("uttype", kind, "");
  spec.cells = [](Row& row) {
    return Cell("utype", row["id"]) + Cell("name", Shown(row["name"])) + Cell("uttype", row["uttype"]) +
           "<td class=\"ct\" name=\"sort\"><input type=\"text\" style=\"width:36px\" class=\"text center\" name=\"sort" +
           row["id"] + "\" value =\"" + row["sort"] + "\"></td>";
  };
  spec.pagerUrl = PagerUrl(c, {{"uttype", kind}});
  std::string groups = baselib::json::SqlDataReaderToJson("SELECT * FROM productgroup WHERE public = 0");
  groups = groups.empty() || groups == "[]" ? "[{}]" : baselib::common::JsonForPage(groups);
  return ListPage(Fill(ZD::ReadTP("admin_users", "usertype"), {{"pgList", groups}}), spec, r);
}

}  // namespace

std::string UserTypeForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r) {
  if (IsPost(r)) {
    const std::string at = r.FormValue("at");
    if (at == "sort") return SaveOrder(w, r);
    if (at == "del") return Delete(uid, w, r);
    if (at == "edit") return Save(uid, w, r);
    return "";
  }
  if (r.method != "GET") return "";
  return ListView(c, r);
}

}  // namespace rAdmin
