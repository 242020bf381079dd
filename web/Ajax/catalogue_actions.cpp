// The catalogue and news actions: product types, groups and products, news
// and news groups. Outside admin mode they show what the shop shows.
#include "web/Ajax/actions.h"
#include "web/Ajax/ajax.h"

namespace Ajax {

// Both prefixes end ready for one more condition. The client's prefix already carries status = 0,
// so neither filter below can reach news with another status.
std::string NewsAction(const Caller& c) {
  std::string sql = c.adminMode ? "SELECT * FROM news WHERE "
                                : "SELECT id, title, content, time, ntype, status FROM news WHERE status = 0 AND ";
  baselib::mysql::Params params;
  if (IsNumber(c.p1)) {  // a group replaces the id filter
    sql += "ntype = ?";
    params.emplace_back(c.p1);
  } else if (c.id != "0") {
    sql += "id = ?";
    params.emplace_back(c.id);
  } else {
    // With no filter the SQL would end in a bare "WHERE" or "AND", so nothing is queried.
    return "";
  }
  return RowsJson(sql + " ORDER BY time DESC", params);
}

std::string PglistAction(const Caller& c) {
  baselib::mysql::Params params;
  if (c.adminMode) {
    std::string sql = "SELECT id, name, ptid, count, sort, public, remark FROM productgroup";
    // In admin mode id is the product type, and p1 names a single group only when id is "0". The
    // client branch reads them the other way round: id=3 with p1=7 gives ptid = 3 here, but id = 3
    // AND ptid = 7 there.
    if (c.id == "0") {
      if (IsNumber(c.p1)) {
        sql += " WHERE id = ?";
        params.emplace_back(c.p1);
      }
    } else {
      sql += " WHERE ptid = ?";
      params.emplace_back(c.id);
    }
    return RowsJson(sql + " ORDER BY sort ASC", params);
  }
  // The constant condition lets either filter, both or none be appended with AND.
  std::string sql = "SELECT id, name, remark, public FROM productgroup WHERE 1 = 1";
  if (c.id != "0") {
    sql += " AND id = ?";
    params.emplace_back(c.id);
  }
  if (IsNumber(c.p1) && c.p1 != "0") {
    sql += " AND ptid = ?";
    params.emplace_back(c.p1);
  }
  return RowsJson(sql + " ORDER BY sort ASC", params);
}

std::string PtlistAction(const Caller& c) {
  baselib::mysql::Params params;
  std::string sql = c.adminMode ? "SELECT id, name, ename, sort, hidden, config FROM producttype WHERE 1 = 1"
                                : "SELECT id, name, ename FROM producttype WHERE hidden = 0";
  if (c.id != "0") {
    sql += " AND id = ?";
    params.emplace_back(c.id);
  }
  // Any text in p2 switches the order from sort to id; its content is not looked at.
  sql += c.p2.empty() ? " ORDER BY sort ASC" : " ORDER BY id ASC";
  return RowsJson(sql, params);
}

// There is no admin-mode branch, so every caller gets the same rows. "all" wins over id.
std::string NewtypeAction(const Caller& c) {
  if (c.p1 == "all") return RowsJson("SELECT * FROM newtype ORDER BY sort ASC");
  if (c.id == "0") return "";
  return RowsJson("SELECT * FROM newtype WHERE id = ? ORDER BY sort ASC", {c.id});
}

std::string ProductAction(const Caller& c) {
  if (c.adminMode) {
    const std::string select =
        "SELECT id, pgid, name, remark, stock, sales, sort, hidden, price, config, upgrade, todaysales, monthsales, "
        "yearsales, module, modulename, isagentpd, agentpd, sconfig FROM products";
    // An id of "-1" asks for a list; any other value, "0" included, selects by id and ignores p1
    // and p2. In a list p1 is tried before p2: p1=4 with p2=9 returns the products in all groups
    // of type 4, and p2 is not used.
    if (c.id != "-1") return RowsJson(select + " WHERE id = ?", {c.id});
    if (c.p1 == "all") return RowsJson(select + " ORDER BY sort ASC");
    if (c.p1 == "order") return RowsJson(select);
    if (IsNumber(c.p1)) {
      return RowsJson(select + " WHERE pgid IN (SELECT id FROM productgroup WHERE ptid = ?) ORDER BY sort ASC", {c.p1});
    }
    if (IsNumber(c.p2)) return RowsJson(select + " WHERE pgid = ? ORDER BY sort ASC", {c.p2});
    return RowsJson(select);
  }
  // The client view: listed products only, whatever p1 asks. Hidden ones
  // are the administration's until it lists them; only admin mode, which
  // needs an administrator with the products right, shows them.
  const std::string select = std::string("SELECT ") + kClientProductColumns + " FROM products WHERE hidden = 0";
  if (c.id == "-1") {
    // Here p1 is the product group, whereas the admin list takes p1 as the product type and p2 as
    // the group. Text such as "all" becomes group 0 and does not widen the list.
    return RowsJson(select + " AND pgid = ? ORDER BY sort ASC", {IsNumber(c.p1) ? c.p1 : std::string("0")});
  }
  // These two forms also return a product whose stock is 0; the query below leaves it out. For
  // id=5 with stock 0, p1=id gives the row and an empty p1 gives nothing.
  if ((c.p1 == "id" && c.id != "0") || c.p1 == "ncstock") return RowsJson(select + " AND id = ?", {c.id});
  return RowsJson(select + " AND id = ? AND stock <> 0", {c.id});
}

std::string ApdlistAction(const Caller& c) {
  if (!c.adminMode) return "";
  // The agent product conditions apply only to the list; a given id returns its product without
  // them.
  if (c.id == "0") {
    return RowsJson(
        "SELECT * FROM products WHERE isagentpd = 1 AND agentpd > 0 AND modulename <> '' ORDER BY id ASC");
  }
  return RowsJson("SELECT * FROM products WHERE id = ? ORDER BY id ASC", {c.id});
}

}  // namespace Ajax
