// The actions on personal tables (payments, users, tickets, services,
// reseller configurations, user fields). Outside admin mode a visitor gets
// nothing and a signed-in user only his own rows (or, for an agent, those
// of his customers where the action allows it).
#include <algorithm>

#include "web/Ajax/actions.h"
#include "web/Ajax/setting_secrets.h"
#include "baselib/json/json.h"

namespace Ajax {
namespace {

// Columns are named one by one instead of with *, so a column added to users stays out of replies
// until it is listed here. UserAction reads this list in admin mode, and AdminUserColumns hands
// out the same one.
const char kUserColumns[] =
    "id, username, name, email, vcount, balance, total, currency, utype, phone, qq, logintime, regtime, referral, "
    "remark, apikey, cvdate, rvcount, dvcount, reseller, config, sutype, reg_ip, login_ip, status, certifi_status, "
    "extfield1, extfield2, extfield3, extfield4, extfield5, extfield6, extfield7, extfield8, extfield9, extfield10";
// The admin list without apikey, cvdate, rvcount and dvcount, used for a user's own row and for a
// reseller's view of a customer. A new column meant for both audiences has to be added to both
// lists.
const char kOwnUserColumns[] =
    "id, username, name, email, vcount, balance, total, currency, utype, phone, qq, logintime, regtime, referral, "
    "remark, reseller, config, sutype, reg_ip, login_ip, status, certifi_status, "
    "extfield1, extfield2, extfield3, extfield4, extfield5, extfield6, extfield7, extfield8, extfield9, extfield10";

}  // namespace

// Admin mode reads one payment, or the whole table when id is "0". Everyone else is bound to his
// own userid and to status = 1, so a row in another status stays hidden even from its owner. "all"
// in p1 is tested before id and wins when both are given.
std::string PaysAction(const Caller& c) {
  if (c.adminMode) {
    if (c.id == "0") return RowsJson("SELECT * FROM pays");
    return RowsJson("SELECT * FROM pays WHERE id = ?", {c.id});
  }
  if (c.IsVisitor()) return "";
  if (c.p1 == "all") return RowsJson("SELECT * FROM pays WHERE userid = ? AND status = 1 ORDER BY id DESC", {c.userId});
  if (c.id == "0") return "";
  return RowsJson("SELECT * FROM pays WHERE userid = ? AND status = 1 AND id = ?", {c.userId, c.id});
}

std::string UserAction(const Caller& c) {
  if (c.adminMode) return RowsJson(std::string("SELECT ") + kUserColumns + " FROM users WHERE id = ?", {c.id});
  if (c.IsVisitor()) return "";
  // The WHERE clause carries the permission check: the requested row must name the caller in its
  // reseller column, so an id outside his customers matches no row.
  if (c.p2 == "reseller") {
    return RowsJson(std::string("SELECT ") + kOwnUserColumns + " FROM users WHERE id = ? AND reseller = ?",
                    {c.id, c.userId});
  }
  // The requested id is ignored here; the reply is the caller's own row whichever id was asked
  // for.
  return RowsJson(std::string("SELECT ") + kOwnUserColumns + " FROM users WHERE id = ?", {c.userId});
}

// The admin-mode column list of `user`, for userjson.
std::string AdminUserColumns() { return kUserColumns; }

std::string TicketAction(const Caller& c) {
  if (c.adminMode) {
    if (c.id == "0") return "";
    return RowsJson("SELECT * FROM tickets WHERE id = ?", {c.id});
  }
  if (c.IsVisitor()) return "";
  if (c.p1 == "all") {
    // A numeric p2 narrows the list to one subid; any other p2 is ignored and all the caller's
    // tickets are listed.
    if (IsNumber(c.p2)) {
      return RowsJson("SELECT * FROM tickets WHERE userid = ? AND subid = ? ORDER BY id DESC", {c.userId, c.p2});
    }
    return RowsJson("SELECT * FROM tickets WHERE userid = ? ORDER BY id DESC", {c.userId});
  }
  if (c.id == "0") return "";
  return RowsJson("SELECT * FROM tickets WHERE userid = ? AND id = ?", {c.userId, c.id});
}

// The meaning of id and p1 depends on the mode. In admin mode a numeric p1 together with p2 picks
// the lookup; otherwise p1 selects a list and id is used only when p1 is neither "all" nor a
// number.
std::string ServiceAction(const Caller& c) {
  if (c.adminMode) {
    if (c.id == "0") {
      if (c.p1 != "all") return "";
      return RowsJson("SELECT * FROM services WHERE userid = ? ORDER BY id DESC", {c.userId});
    }
    // With p2 "ssid" the id is matched against ssid, with "userid" against the owner, and with
    // "productid" it is not used, though it must still differ from "0" to get here. For example p1
    // "3", p2 "userid", id "8" lists user 8's services of ptid 3. An unknown p2 falls through to
    // the lookup by service id.
    if (IsNumber(c.p1)) {
      if (c.p2 == "ssid") return RowsJson("SELECT * FROM services WHERE ptid = ? AND ssid = ?", {c.p1, c.id});
      if (c.p2 == "productid") return RowsJson("SELECT * FROM services WHERE pid = ? ORDER BY id ASC", {c.p1});
      if (c.p2 == "userid") {
        return RowsJson("SELECT * FROM services WHERE ptid = ? AND userid = ? ORDER BY id DESC", {c.p1, c.id});
      }
    }
    return RowsJson("SELECT * FROM services WHERE id = ?", {c.id});
  }
  if (c.IsVisitor()) return "";
  // Fixed column list for callers outside admin mode, whereas admin mode selects every column. The
  // alias s is needed by the EXISTS subquery further down.
  const std::string select =
      "SELECT s.id, s.userid, s.pid, s.ptid, s.ssid, s.ssname, s.ssip, s.ssips, s.fprice, s.price, s.mothod, s.cycle, "
      "s.time_cycle, s.time, s.stime, s.etime, s.status, s.autorenew, s.remark, s.config, s.name, s.checktime, "
      "s.strial FROM services s";
  if (c.p1 == "all") return RowsJson(select + " WHERE s.userid = ? ORDER BY s.id DESC", {c.userId});
  if (IsNumber(c.p1)) return RowsJson(select + " WHERE s.userid = ? AND s.ptid = ? ORDER BY s.id DESC", {c.userId, c.p1});
  // One service: the owner's, any for staff holding the service right, and
  // an agent's customer's.
  const ZD::AdminRight right = c.isAdmin ? c.Right("service") : ZD::AdminRight{};
  if (!right.error.empty()) return "-1|" + right.error;
  // The two roles go into the statement as 1 or 0, so one query covers owner, staff and agent. For
  // an agent without the service right they are 0 and 1, which leaves only the owner test and the
  // EXISTS test able to match. The parameters must keep the order of the placeholders, with userId
  // bound twice.
  const int staff = right.allowed ? 1 : 0;
  const int agent = c.isAgent ? 1 : 0;
  return RowsJson(select +
                      " WHERE s.id = ? AND (s.userid = ? OR ? = 1 OR (? = 1 AND EXISTS "
                      "(SELECT 1 FROM users u WHERE u.id = s.userid AND u.reseller = ?)))",
                  {c.id, c.userId, staff, agent, c.userId});
}

// Builds the statement and its parameters side by side: each added condition appends its value at
// once, which keeps placeholders and values in step. Admin mode adds no condition and reads the
// whole table.
std::string ResellerAction(const Caller& c) {
  std::string sql = "SELECT id, userid, type, name, value, status FROM resellers";
  baselib::mysql::Params params;
  if (!c.adminMode) {
    if (c.IsVisitor()) return "";
    sql += " WHERE userid = ?";
    params.emplace_back(c.userId);
    // Outside admin mode at least one filter must be given, or the reply is empty. For example id
    // "0", p1 "2" and an empty p2 gives "userid = ? AND type = ?", while id "0" with neither p1
    // nor p2 gives nothing.
    bool narrowed = false;
    if (c.id != "0") {
      sql += " AND id = ?";
      params.emplace_back(c.id);
      narrowed = true;
    }
    if (IsNumber(c.p1)) {
      sql += " AND type = ?";
      params.emplace_back(c.p1);
      narrowed = true;
    }
    if (!c.p2.empty()) {
      sql += " AND name = ?";
      params.emplace_back(c.p2);
      narrowed = true;
    }
    if (!narrowed) return "";
  }
  // A reseller's site and payment settings hold SMTP passwords and gateway keys.
  baselib::mysql::Table table = baselib::mysql::ExecuteSqlTable(sql, params);
  if (!table.error.empty()) return "-1|" + table.error;
  BlankSecretColumns(table);
  return baselib::json::TableToJson(table);
}

// Admin mode filters by id and sid directly. The other path first fetches the matching rows with
// their owners, then decides whether the caller may see them, so nothing may be returned before
// that check. p2 is a sid in admin mode but a field name outside it.
std::string UserfieldAction(const Caller& c) {
  const std::string type = IsNumber(c.p1) ? c.p1 : "0";
  if (c.adminMode) {
    std::string sql = "SELECT * FROM userfield WHERE type = ?";
    baselib::mysql::Params params = {type};
    if (c.id != "0") {
      sql += " AND id = ?";
      params.emplace_back(c.id);
    }
    if (IsNumber(c.p2) && c.p2 != "0") {
      sql += " AND sid = ?";
      params.emplace_back(c.p2);
    }
    return RowsJson(sql, params);
  }
  if (c.IsVisitor()) return "";
  // The owner and the owner's reseller come along for the check below and
  // are dropped from the reply.
  std::string sql =
      "SELECT f.id, f.type, f.name, f.value, f.userid AS owner, COALESCE(u.reseller, 0) AS owner_reseller "
      "FROM userfield f LEFT JOIN users u ON u.id = f.userid WHERE f.type = ?";
  baselib::mysql::Params params = {type};
  // The first character of id picks the column: "0" means the caller's own fields, "-12" the field
  // with id 12, and "7" or "+7" the fields whose sid is 7. The sign is cut off before the value is
  // bound.
  if (c.id == "0") {
    sql += " AND f.userid = ?";
    params.emplace_back(c.userId);
  } else if (c.id[0] == '-') {
    sql += " AND f.id = ?";
    params.emplace_back(c.id.substr(1));
  } else {
    sql += " AND f.sid = ?";
    params.emplace_back(c.id[0] == '+' ? c.id.substr(1) : c.id);
  }
  if (!c.p2.empty()) {
    sql += " AND f.name = ?";
    params.emplace_back(c.p2);
  }
  baselib::mysql::Table table = baselib::mysql::ExecuteSqlTable(sql + " ORDER BY f.id ASC", params);
  if (!table.error.empty()) return "-1|" + table.error;
  // This must come before the ownership tests, because all_of is true for an empty range.
  if (table.rows.empty()) return "";
  const ZD::AdminRight right = c.isAdmin ? c.Right("user") : ZD::AdminRight{};
  if (!right.error.empty()) return "-1|" + right.error;
  const bool staff = right.allowed;
  // Access is all or nothing: one row of another owner makes this false for the whole result. The
  // indexes 4 and 5 are the positions of owner and owner_reseller in the SELECT above and must
  // move with it.
  const bool allOwn = std::all_of(table.rows.begin(), table.rows.end(),
                                  [&](const auto& row) { return row[4].value_or("") == c.userId; });
  const bool allCustomers = c.isAgent && std::all_of(table.rows.begin(), table.rows.end(), [&](const auto& row) {
                              return row[5].value_or("") == c.userId;
                            });
  if (!allOwn && !staff && !allCustomers) return "";
  // Keeps id, type, name and value. Column names and row cells are cut to the same length so that
  // they still correspond when serialised.
  table.columns.resize(4);
  for (auto& row : table.rows) row.resize(4);
  return baselib::json::TableToJson(table);
}

}  // namespace Ajax
