/*
 * Builds the JSON lists of product types, groups and products that /process returns.
 * CatalogueViewOf settles the caller's view first, and the list functions that take it use it to
 * choose the product columns and whether hidden products may appear. ApiProducts takes no view and
 * gives everyone the same fixed columns of listed products. Request values reach the SQL only as
 * bound parameters; the statement text is put together from fixed fragments.
 */
#include "zdbilling/process_catalogue.h"

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/login_cookie.h"

namespace zdbilling {
namespace {

using baselib::common::ConvertString;
using baselib::common::IsNum;
using baselib::http::Request;
using baselib::http::ResponseWriter;

// A form value that must be a number; "0" otherwise.
std::string NumberOrZero(const std::string& value) { return IsNum(value) ? value : "0"; }

// The star sends every column to any caller, so a column added to producttype appears in the
// public reply.
std::string ProductTypes() {
  return baselib::json::SqlDataReaderToJson("SELECT * FROM producttype WHERE hidden = 0 ORDER BY sort ASC");
}

std::string ProductGroups(const Request& r) {
  std::string ptid = NumberOrZero(r.FormValue("ptid"));
  // "0" stands for no filter, so a ptid that is not a number lists the groups of all types instead
  // of none.
  if (ptid == "0") {
    return baselib::json::SqlDataReaderToJson("SELECT * FROM productgroup WHERE public = 0 ORDER BY sort ASC");
  }
  return baselib::json::SqlDataReaderToJson(
      "SELECT * FROM productgroup WHERE public = 0 AND ptid = ? ORDER BY sort ASC", {ptid});
}

// The select list of a view's product rows.
std::string ProductColumns(CatalogueView view) {
  // Clients get a named list, so a new products column stays out of their replies until it is
  // added there.
  return view == CatalogueView::Administrator ? "*" : Ajax::kClientProductColumns;
}

// Products of the two built-in virtualisation modules, by group, agent flag
// and, for the administrator, visibility.
std::string Products(const Request& r, CatalogueView view) {
  std::string sql = "SELECT " + ProductColumns(view) + " FROM products WHERE modulename IN ('Hyper', 'Kvm')";
  // Each "?" added below needs its push_back in the same order. For a client with pgid=3 and
  // isagentpd=1 the conditions end in "AND pgid = ? AND isagentpd = ? AND hidden = 0", with
  // parameters 3 and 1.
  baselib::mysql::Params params;
  std::string pgid = NumberOrZero(r.FormValue("pgid"));
  if (pgid != "0") {
    sql += " AND pgid = ?";
    params.push_back(pgid);
  }
  std::string isagentpd = NumberOrZero(r.FormValue("isagentpd"));
  // Sending isagentpd=0 is the same as leaving it out: agent and other products are both listed.
  if (isagentpd != "0") {
    sql += " AND isagentpd = ?";
    params.push_back(isagentpd);
  }
  // Empty: listed products only; "-1" or a non-number: every product.
  std::string hidden = view == CatalogueView::Administrator ? ConvertString(r.FormValue("hidden")) : "";
  // The client view always takes this branch, because its hidden value was forced to empty above
  // and the form cannot change that.
  if (hidden.empty()) {
    sql += " AND hidden = 0";
  } else if (hidden != "-1" && IsNum(hidden)) {
    sql += " AND hidden = ?";
    params.push_back(hidden);
  }
  sql += " ORDER BY sort ASC";
  return baselib::json::SqlDataReaderToJson(sql, params);
}

}  // namespace

CatalogueView CatalogueViewOf(ResponseWriter& w, Request& r) {
  // IsZdadmin reads the cookies without side effects; a visitor gets no
  // sign-in script from a catalogue list.
  if (!ZD::IsZdadmin(w, r)) return CatalogueView::Client;
  std::string uid = ZD::GetUCS(w, r, "zduss", 1);
  // Being an administrator is not enough: without the "products" permission the caller gets the
  // client view.
  return ZD::CheckAdmin(w, r, "products", uid) ? CatalogueView::Administrator : CatalogueView::Client;
}

// Only plist depends on the view. An unknown or missing dt gives an empty string, not an empty
// JSON array.
std::string CatalogueList(const Request& r, CatalogueView view) {
  std::string dt = ConvertString(r.FormValue("dt"));
  if (dt == "ptlist") return ProductTypes();
  if (dt == "pglist") return ProductGroups(r);
  if (dt == "plist") return Products(r, view);
  return "";
}

std::string ApiProducts(const Request& r) {
  std::string modulename = r.FormValue("modulename");
  std::string pid = NumberOrZero(ConvertString(r.FormValue("pid")));
  std::string sql =
      "SELECT p.id, p.pgid, p.name, p.remark, p.stock, p.price, p.config, p.upgrade, p.modulename, p.isagentpd, "
      "p.agentpd, p.sconfig, IFNULL(g.name, '') AS groupname "
      "FROM products p LEFT JOIN productgroup g ON g.id = p.pgid WHERE p.hidden = 0 AND p.modulename = ?";
  // The module name is bound exactly as sent, without ConvertString, and its place in the list
  // must stay ahead of pid.
  baselib::mysql::Params params = {modulename};
  if (pid != "0") {
    sql += " AND p.id = ?";
    params.push_back(pid);
  }
  sql += " ORDER BY p.pgid ASC";
  baselib::mysql::RowsResult result = baselib::mysql::ExecuteSqlRs(sql, params);
  std::string out = "[";
  for (const baselib::mysql::Row& row : result.rows) {
    baselib::json::Members members;
    // Each name here must also be in the select list above, since the row is read by column name.
    for (const char* column : {"id", "pgid", "name", "remark", "stock", "price", "config", "upgrade", "modulename",
                               "isagentpd", "agentpd", "sconfig"}) {
      members.emplace_back(column, row.at(column));
    }
    // Group 7 named "Basic" gives "7.Basic". The left join keeps a product whose group row is
    // gone, and its empty name then gives "7.".
    members.emplace_back("pgname", row.at("pgid") + "." + row.at("groupname"));
    // A size above 1 means a product already follows the "[", so the first gets no comma; with no
    // rows the result is "[]".
    if (out.size() > 1) out += ",";
    out += baselib::json::SerJSON(members);
  }
  return out + "]";
}

std::string ApiProductsAll(const Request& r, CatalogueView view) {
  static const char kEmpty[] = R"([{"isEmpty":"true"}])";
  std::string modulename = ConvertString(r.FormValue("modulename"));
  // Without a module name the marker object is returned and no query runs.
  if (modulename.empty()) return kEmpty;
  std::string listed = view == CatalogueView::Administrator ? "" : " AND hidden = 0";
  std::string json = baselib::json::SqlDataReaderToJson(
      "SELECT " + ProductColumns(view) + " FROM products WHERE modulename = ?" + listed + " ORDER BY sort ASC",
      {modulename});
  // An empty result string becomes the same marker, so callers test isEmpty here, while
  // ApiProducts gives them "[]".
  return json.empty() ? kEmpty : json;
}

}  // namespace zdbilling
