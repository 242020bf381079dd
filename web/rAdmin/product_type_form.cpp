#include "web/rAdmin/product_type_form.h"

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/product_catalogue.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;

constexpr char kHasGroups[] = "Product exists";
// A nameless type would show as a blank entry on the order page and in
// every picker.
constexpr char kNameEmpty[] = "Name cannot be empty";

// The renewal-notice and expiry days of the type: one member per posted
// config_<key>; a field left empty stores "0" (that notice is off), a field
// left out stores nothing (the automation's default holds).
std::string DaysConfig(const Request& r) {
  baselib::json::StringMap config;
  for (const PrefixedField& f : BodyFieldsWithPrefix(r, "config_")) {
    config[f.key] = IsNum(f.values.front()) ? f.values.front() : "0";
  }
  return baselib::json::Serialize(config).bytes;
}

std::string Save(ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  const std::string name = Text(r, "name", 255);
  const std::string ename = Text(r, "ename", 255);
  const std::string sort = Number(r, "sort");
  const std::string hidden = Text(r, "hidden") == "1" ? "1" : "0";
  const std::string config = DaysConfig(r);
  if (name.empty()) return ReplyError(w, kNameEmpty);
  const std::string error =
      id == "0" ? baselib::mysql::ExecuteSql(
                      "INSERT INTO producttype (name, ename, sort, hidden, config) VALUES (?, ?, ?, ?, ?)",
                      {name, ename, sort, hidden, config})
                : baselib::mysql::ExecuteSql(
                      "UPDATE producttype SET name = ?, ename = ?, sort = ?, hidden = ?, config = ? WHERE id = ?",
                      {name, ename, sort, hidden, config, id});
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

// Fields named like sort12 carry the new sort number of type 12.
std::string Reorder(ResponseWriter& w, Request& r) {
  std::vector<baselib::mysql::Statement> updates;
  for (const auto& [name, values] : r.postForm) {
    std::string typeId = name;
    for (size_t at = typeId.find("sort"); at != std::string::npos; at = typeId.find("sort")) typeId.erase(at, 4);
    if (values.empty() || !IsNum(typeId) || !IsNum(values.front())) continue;
    updates.push_back({"UPDATE producttype SET sort = ? WHERE id = ?", {values.front(), typeId}});
  }
  if (updates.empty()) return Reply(w, "0");
  const std::string error = baselib::mysql::ExecuteSql_Arr(updates);
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

// A type goes only when no group refers to it, empty groups included. The
// type row is locked before its groups are counted, as the group table's
// save locks it first: a group saved meanwhile keeps its type.
std::string Delete(ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  if (id == "0") return Reply(w, "0");
  const std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    auto type = tx.Query("SELECT id FROM producttype WHERE id = ? FOR UPDATE", {id});
    if (!type.error.empty() || type.rows.empty()) return type.error;
    auto groups = tx.Query("SELECT COUNT(*) AS n FROM productgroup WHERE ptid = ?", {id});
    if (!groups.error.empty()) return groups.error;
    if (groups.rows.front()["n"] != "0") return kHasGroups;
    return tx.Exec("DELETE FROM producttype WHERE id = ?", {id}).error;
  });
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

std::string ListView(const std::string& c, Request& r) {
  ListSpec spec;
  spec.table = "producttype";
  spec.columns = "id, name, ename, sort, hidden, config";
  spec.order = "sort asc, id asc";
  spec.cells = [](baselib::mysql::Row& row) {
    return Cell("id", row["id"]) + Cell("name", Shown(row["name"])) + Cell("ename", Shown(row["ename"])) +
           Cell("sort", row["sort"]) + Cell("hidden", row["hidden"]);
  };
  spec.pagerUrl = PagerUrl(c, {});
  return ListPage(ZD::ReadTP("admin_products", "product_type"), spec, r);
}

}  // namespace

std::string ProductTypeForm(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  if (!IsPost(r)) return ListView(c, r);
  const std::string at = r.FormValue("at");
  if (at.empty()) return "";
  if (at == "sort") return Reorder(w, r);
  if (at == "del") return Delete(w, r);
  return Save(w, r);
}

}  // namespace rAdmin
