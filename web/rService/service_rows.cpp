/*
 * Builds the user and product data that goes into module requests, and shortens and stores the
 * automation's log texts. User columns come from one fixed list, so a column added to the table
 * stays out of the module data until it is listed here. The functions share no state, and each
 * runs at most one SQL statement.
 */
#include "web/rService/service_rows.h"

#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rService/price_rule.h"

namespace rService {
namespace {

// Every column of `users` but the password digests and the API key.
constexpr const char* kUserDataColumns =
    "id, username, name, email, phone, qq, utype, status, certifi_status, vcount, rvcount, dvcount, cvdate, "
    "balance, total, currency, referral, reseller, sutype, config, reg_ip, login_ip, regtime, logintime, remark, "
    "otherfield, extfield1, extfield2, extfield3, extfield4, extfield5, extfield6, extfield7, extfield8, extfield9, "
    "extfield10";

}  // namespace

std::string UserDataJson(const std::string& userId) { return baselib::json::TableToJson(ReadUserDataRow(userId)); }

baselib::mysql::Table ReadUserDataRow(const std::string& userId) {
  return baselib::mysql::ExecuteSqlTable(std::string("SELECT ") + kUserDataColumns + " FROM users WHERE id=?", {userId});
}

ProductModuleFields ReadProductModuleFields(const std::string& productId) {
  ProductModuleFields p;
  // The left joins keep a product whose group or type is missing; IFNULL then turns the absent
  // type names into empty texts.
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT p.isagentpd, p.agentpd, p.config, p.upgrade, p.pgid, p.sconfig, p.price, "
      "IFNULL(t.name, '') AS ptname, IFNULL(t.ename, '') AS ptename FROM products p "
      "LEFT JOIN productgroup g ON g.id = p.pgid LEFT JOIN producttype t ON t.id = g.ptid WHERE p.id=?",
      {productId});
  // For an unknown id the caller gets the defaults: exists false, both agent fields "0", the other
  // texts empty.
  if (rs.rows.size() != 1) return p;
  auto& row = rs.rows.front();
  p.exists = true;
  p.isagentpd = NumberOr(row["isagentpd"], "0");
  p.agentpd = NumberOr(row["agentpd"], "0");
  p.config = row["config"];
  p.upgrade = row["upgrade"];
  p.pgid = row["pgid"];
  p.sconfig = row["sconfig"];
  p.price = row["price"];
  p.ptName = row["ptname"];
  p.ptEName = row["ptename"];
  return p;
}

std::string AutomationLogText(const std::string& text, int n) {
  // The cut comes first, so n counts characters of the raw text, before ConvertString changes it.
  return baselib::common::ConvertString(baselib::common::CheckRune(text, n));
}

std::string WriteServiceLog(const std::string& userId, const std::string& serviceId, const std::string& remark,
                            const std::string& status) {
  // The remark is limited to 255 here whatever the caller cut before, such as the 250 in
  // SendRenewReport.
  return baselib::mysql::ExecuteSql(
      "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, ?, 1, 0, ?, ?, ?)",
      {userId, serviceId, baselib::common::CheckRune(remark, 255), status, baselib::common::ConverSqlTime()});
}

}  // namespace rService
