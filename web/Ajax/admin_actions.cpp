// The actions that only the console uses: empty outside admin mode.
#include <map>
#include <set>

#include "baselib/json/json.h"
#include "web/Ajax/actions.h"
#include "web/Ajax/setting_secrets.h"

namespace Ajax {
namespace {

// The console page whose right covers a settings row of this type.
std::string RightForSettingType(const std::string& type) {
  static const std::map<std::string, std::string> rights = {
      {"1", "module_payment"}, {"2", "module_jsplugin"}, {"3", "module_product"}, {"4", "module_sms"},
      {"5", "module_realname"}, {"6", "menu"},          {"7", "menu"},           {"8", "menu"},
      {"11", "btheme"},         {"12", "ftheme"}};
  auto it = rights.find(type);
  return it == rights.end() ? "sysconfig" : it->second;
}

// The ticket desk's own records (its settings, departments and quick replies)
// are read by the ticket pages, so the ticket staff may read them as well as
// whoever holds the settings page.
bool IsTicketDeskSetting(const std::string& type, const std::string& ename) {
  return type == "10" && ename.rfind("support_", 0) == 0;
}

}  // namespace

std::string ReportAction(const Caller& c) {
  if (!c.adminMode) return "";
  // The last filter present wins.
  if (IsNumber(c.p2)) return RowsJson("SELECT * FROM reports WHERE time = ?", {c.p2});
  if (IsNumber(c.p1)) return RowsJson("SELECT * FROM reports WHERE type = ?", {c.p1});
  return RowsJson("SELECT * FROM reports WHERE id = ?", {c.id});
}

std::string CouponAction(const Caller& c) {
  if (!c.adminMode) return "";
  return RowsJson("SELECT * FROM coupons WHERE id = ?", {c.id});
}

std::string HistoryAction(const Caller& c) {
  if (!c.adminMode || c.id == "0") return "";
  return RowsJson("SELECT * FROM history WHERE userid = ?", {c.id});
}

std::string UserjsonAction(const Caller& c) {
  if (!c.adminMode) return "";
  baselib::mysql::RowsResult users =
      baselib::mysql::ExecuteSqlRs("SELECT " + AdminUserColumns() + " FROM users WHERE id = ?", {c.id});
  if (!users.error.empty()) return "-1|" + users.error;
  if (users.rows.size() != 1) return "";
  std::string certifi = RowsJson(
      "SELECT realname, company_name, company_organ_code, idcard, phone, bank, certifi_name, certifi_type, status, "
      "custom_field1, custom_field2, module FROM usercertifi WHERE userid = ?",
      {c.id});
  if (certifi.starts_with("-1|")) return certifi;
  if (certifi.size() >= 2) certifi = certifi.substr(1, certifi.size() - 2);
  baselib::mysql::Row& u = users.rows.front();
  baselib::json::Members members;
  for (const char* key : {"id", "username", "name", "email", "vcount", "balance", "total", "currency", "utype", "phone",
                          "qq", "reg_ip", "login_ip", "status", "certifi_status", "remark"}) {
    members.emplace_back(key, u[key]);
  }
  members.emplace_back("usercertifi_tables", certifi);
  return "[" + baselib::json::SerJSON(members) + "]";
}

std::string UsertypeAction(const Caller& c) {
  if (!c.adminMode) return "";
  const std::string select = "SELECT id, utype, name, price, balance, uttype, config, sort FROM usertype";
  if (c.p2 == "uttype" && IsNumber(c.p1)) return RowsJson(select + " WHERE uttype = ? ORDER BY sort ASC", {c.p1});
  if (c.id == "-1") return RowsJson(select + " ORDER BY sort ASC");
  return RowsJson(select + " WHERE utype = ? ORDER BY sort ASC", {c.id});
}

std::string ConsumerAction(const Caller& c) {
  if (!c.adminMode) return "";
  // The filter column is an identifier: only a column of the table, never the request's text.
  static const std::set<std::string> columns = {"id",     "serviceid", "userid", "pid",    "ptid",  "amount",
                                                "stime",  "etime",     "time",   "config", "remark"};
  const std::string column = columns.count(c.p1) ? c.p1 : "userid";
  return RowsJson("SELECT id, serviceid, amount, stime, etime, config, time, pid, userid, ptid, remark FROM consumers "
                  "WHERE `" + column + "` = ? ORDER BY id DESC",
                  {c.id});
}

std::string GiftcardAction(const Caller& c) {
  if (!c.adminMode) return "";
  return RowsJson("SELECT * FROM giftcard WHERE id = ?", {c.id});
}

std::string SysconfigAction(const Caller& c) {
  if (!c.adminMode) return "";
  std::string sql = "SELECT * FROM sysconfig WHERE ";
  baselib::mysql::Params params;
  if (!c.p1.empty()) {
    sql += "ename = ? AND type = ?";
    params.emplace_back(c.p1);
    params.emplace_back(IsNumber(c.p2) ? c.p2 : std::string("0"));
  } else if (IsNumber(c.p2)) {
    sql += "type = ?";
    params.emplace_back(c.p2);
  } else {
    sql += "id = ?";
    params.emplace_back(c.id);
  }
  baselib::mysql::Table table = baselib::mysql::ExecuteSqlTable(sql + " ORDER BY sort ASC, id ASC", params);
  if (!table.error.empty()) return "-1|" + table.error;
  // Each row belongs to a console page (modules, menus, themes, settings):
  // rows of pages the administrator may not open are left out.
  int typeCol = -1, enameCol = -1;
  for (size_t i = 0; i < table.columns.size(); ++i) {
    if (table.columns[i] == "type") typeCol = static_cast<int>(i);
    if (table.columns[i] == "ename") enameCol = static_cast<int>(i);
  }
  // A right that cannot be read answers the error: a list with rows left
  // out would look complete.
  std::map<std::string, bool> allowed;
  std::string rightsError;
  auto holds = [&](const std::string& right) {
    auto it = allowed.find(right);
    if (it == allowed.end()) {
      const ZD::AdminRight held = c.Right(right);
      if (rightsError.empty()) rightsError = held.error;
      it = allowed.emplace(right, held.allowed).first;
    }
    return it->second;
  };
  std::vector<std::vector<std::optional<std::string>>> kept;
  for (auto& row : table.rows) {
    const std::string type = typeCol >= 0 ? row[typeCol].value_or("") : "";
    const std::string ename = enameCol >= 0 ? row[enameCol].value_or("") : "";
    if (holds(RightForSettingType(type)) || (IsTicketDeskSetting(type, ename) && holds("ticket"))) {
      kept.push_back(std::move(row));
    }
  }
  if (!rightsError.empty()) return "-1|" + rightsError;
  table.rows = std::move(kept);
  BlankSecretColumns(table);
  return baselib::json::TableToJson(table);
}

std::string UsercertifiAction(const Caller& c) {
  if (!c.adminMode) return "";
  return RowsJson("SELECT * FROM usercertifi WHERE id = ?", {c.id});
}

}  // namespace Ajax
