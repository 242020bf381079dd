/*
 * Turns the products page's posted fields into changes of the products table and keeps the stored
 * count of each product group in step. Adding, updating, deleting and copying each run in one
 * transaction that locks the productgroup row before writing products and then recounts the groups
 * that gained or lost one; sorting is a plain batch of updates. A non-empty string returned from a
 * transaction body is its error, so refusals and database failures both end in ReplyError, while
 * changes that went through answer by ReplyChanged.
 */
#include "web/rAdmin/product_edit.h"

#include "baselib/common/patterns.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/product_catalogue.h"
#include "web/rModule/bridge_steps.h"
#include "web/rModule/upstream_panel.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;
using baselib::mysql::Tx;
using baselib::mysql::WithTransaction;

constexpr char kNoGroup[] = "Please add and select a product group";
constexpr char kNoModule[] = "Please select a product module";
constexpr char kNoAgent[] = "Product module does not support enable agent";
constexpr char kHasServices[] = "Product already exists service";

// The entries of a repeated body field, each that is not a number as "0",
// joined by ",".
std::string NumberList(const std::vector<std::string>& values) {
  std::string out;
  for (size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out.push_back(',');
    // An entry is replaced, not dropped, so later ones keep their position: "1", "x", "12" gives
    // "1,0,12".
    out += IsNum(values[i]) ? values[i] : "0";
  }
  return out;
}

// Stores each sconfig_ field under the rest of its name, so sconfig_a=5 is kept as key a with
// value 5. Only the first value of a repeated field counts.
std::string ServiceSettings(const Request& r) {
  baselib::json::StringMap sconfig;
  for (const PrefixedField& f : BodyFieldsWithPrefix(r, "sconfig_")) sconfig[f.key] = f.values.front();
  return baselib::json::Serialize(sconfig).bytes;
}

// What the editor needs from a module's settings record; resale decides whether isagentpd may be
// "1".
struct ProductModule {
  std::string name;     // "" when the module has no settings record
  bool resale = false;  // agent_domain, agent_userid and agent_apikey all set
  std::string error;
};

ProductModule ReadProductModule(const std::string& module) {
  ProductModule m;
  rModule::ModuleRecord rec = rModule::ReadModuleRecord(module, 3);
  // Copied before the found test, so that a failed read is not taken for a module without a
  // record.
  m.error = rec.error;
  // A missing record is no error: the product can still be saved with an empty modulename, but not
  // with isagentpd "1", because resale stays false.
  if (!rec.found) return m;
  m.name = rModule::ProductModuleName(baselib::json::GetValue(rec.value, "module"));
  m.resale = true;
  for (const char* key : {"agent_domain", "agent_userid", "agent_apikey"}) {
    if (baselib::json::GetValue(rec.config, key).empty()) m.resale = false;
  }
  return m;
}

// The type of group pgid; "" when there is no such group. Every change of
// a group's products locks the group row first (its recount writes it
// anyway), and so does the group's deletion: they take turns, and the
// deletion sees every product saved into the group.
std::string GroupType(Tx& tx, const std::string& pgid, std::string& error) {
  auto group = tx.Query("SELECT ptid FROM productgroup WHERE id = ? FOR UPDATE", {pgid});
  error = group.error;
  if (group.rows.empty()) return "";
  std::string ptid = group.rows.front()["ptid"];
  // An existing group whose ptid is not a number gives "0", since "" already means that the group
  // does not exist.
  return IsNum(ptid) ? ptid : "0";
}

// Takes the same row lock as GroupType for callers that do not need the type. A group that no
// longer exists is not an error here.
std::string LockGroup(Tx& tx, const std::string& pgid) {
  return tx.Query("SELECT id FROM productgroup WHERE id = ? FOR UPDATE", {pgid}).error;
}

}  // namespace

std::string PriceList(const Request& r) {
  baselib::json::StringMap price;
  for (const PrefixedField& f : BodyFieldsWithPrefix(r, "price_")) price[f.key] = f.values.front();
  // The loop above has already stored price_cycle and price_price, but with their first value
  // only. Both keys are overwritten here with the full lists, so this must stay after the loop:
  // cycles 1 and 12 end as "1,12", not "1". Without the field the key is still written, as "".
  auto it = r.postForm.find("price_cycle");
  price["cycle"] = it == r.postForm.end() ? "" : NumberList(it->second);
  it = r.postForm.find("price_price");
  price["price"] = it == r.postForm.end() ? "" : NumberList(it->second);
  return baselib::json::Serialize(price).bytes;
}

// Checks the fields, reads the module record and builds both serialised settings before the
// transaction opens, so the row locks are held only for the database work. An unknown hidden value
// falls back to "0", while a missing group or module is refused.
std::string EditProduct(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string pgid = Id(r, "pgid");
  const std::string module = Id(r, "module");
  const std::string name = Text(r, "name", 255);
  const std::string remark = Text(r, "remark");
  std::string hidden = Text(r, "hidden");
  if (hidden != "0" && hidden != "1" && hidden != "2" && hidden != "3") hidden = "0";
  const std::string sort = Id(r, "sort", "1");
  const std::string stock = Number(r, "stock", "-1");
  const std::string isagentpd = r.FormValue("isagentpd") == "1" ? "1" : "0";
  if (pgid == "0") return ReplyError(w, kNoGroup);
  if (module == "0") return ReplyError(w, kNoModule);
  const ProductModule mod = ReadProductModule(module);
  if (!mod.error.empty()) return ReplyError(w, mod.error);
  if (isagentpd == "1" && !mod.resale) return ReplyError(w, kNoAgent);
  const std::string price = PriceList(r);
  const std::string sconfig = ServiceSettings(r);

  const std::string error = WithTransaction([&](Tx& tx) -> std::string {
    std::string e;
    const std::string ptid = GroupType(tx, pgid, e);
    // Tested before ptid: a failed query can also come back without rows and would otherwise be
    // reported as a missing group.
    if (!e.empty()) return e;
    // A product saved into no group would be listed nowhere.
    if (ptid.empty()) return kNoGroup;
    if (id == "0") {
      auto added = tx.Exec(
          "INSERT INTO products (ptid, pgid, name, remark, stock, sort, hidden, price, config, upgrade, module, "
          "modulename, isagentpd, sconfig) VALUES (?, ?, ?, ?, ?, ?, ?, ?, '', '', ?, ?, ?, ?)",
          {ptid, pgid, name, remark, stock, sort, hidden, price, module, mod.name, isagentpd, sconfig});
      if (!added.error.empty()) return added.error;
      return tx.Exec(kRecountGroup, {pgid, pgid}).error;
    }
    // Locks the product while its current group is read, so the group compared and recounted below
    // is the one it really leaves.
    auto stored = tx.Query("SELECT pgid FROM products WHERE id = ? FOR UPDATE", {id});
    if (!stored.error.empty()) return stored.error;
    // An id that matches no product writes nothing and is answered like a finished change.
    if (stored.rows.empty()) return "";
    const std::string oldGroup = stored.rows.front()["pgid"];
    // The sales figure is counted afresh from services at each update, not taken from the form.
    auto updated = tx.Exec(
        "UPDATE products SET ptid = ?, pgid = ?, name = ?, remark = ?, stock = ?, "
        "sales = (SELECT COUNT(*) FROM services WHERE pid = ?), sort = ?, hidden = ?, price = ?, module = ?, "
        "modulename = ?, isagentpd = ?, sconfig = ? WHERE id = ?",
        {ptid, pgid, name, remark, stock, id, sort, hidden, price, module, mod.name, isagentpd, sconfig, id});
    if (!updated.error.empty()) return updated.error;
    // An unchanged group keeps its count. A move from group 3 to group 5 recounts 5 first, then 3;
    // an old group that is not a number is skipped.
    if (oldGroup == pgid || !IsNum(oldGroup)) return "";
    if (auto e1 = tx.Exec(kRecountGroup, {pgid, pgid}).error; !e1.empty()) return e1;
    return tx.Exec(kRecountGroup, {oldGroup, oldGroup}).error;
  });
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

// Splits each field name into a column and a product id: sort12=5 sets sort to 5 for product 12.
// The column joined into the SQL comes from the fixed pair in the loop, while ids and values are
// bound as parameters.
std::string SortProducts(ResponseWriter& w, Request& r) {
  std::vector<baselib::mysql::Statement> updates;
  for (const auto& [name, values] : r.postForm) {
    if (values.empty() || !IsNum(values.front())) continue;
    for (const char* column : {"sort", "stock"}) {
      if (!name.starts_with(column)) continue;
      const std::string productId = name.substr(std::string_view(column).size());
      // Also drops fields that merely begin with a column's name, such as "sorting", whose rest
      // "ing" is no number.
      if (!IsNum(productId)) continue;
      updates.push_back({"UPDATE products SET " + std::string(column) + " = ? WHERE id = ?", {values.front(), productId}});
    }
  }
  if (!updates.empty()) {
    if (std::string e = baselib::mysql::ExecuteSql_Arr(updates); !e.empty()) return ReplyError(w, e);
  }
  return ReplyChanged(w);
}

// A product with services, in whatever state, stays: its services are
// renewed, upgraded and removed through it. The test and the delete are one
// statement, so an order placed meanwhile is not left without its product.
std::string DeleteProduct(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string error = WithTransaction([&](Tx& tx) -> std::string {
    if (id == "0") return "";
    // This read only tells which group to lock; the delete below tests the product again under
    // that lock.
    auto stored = tx.Query("SELECT pgid FROM products WHERE id = ?", {id});
    if (!stored.error.empty()) return stored.error;
    if (stored.rows.empty()) return "";
    const std::string pgid = stored.rows.front()["pgid"];
    if (pgid.empty() || pgid == "0") return "";
    if (std::string e = LockGroup(tx, pgid); !e.empty()) return e;
    auto gone =
        tx.Exec("DELETE FROM products WHERE id = ? AND NOT EXISTS (SELECT 1 FROM services WHERE pid = ?)", {id, id});
    if (!gone.error.empty()) return gone.error;
    // The product was found above, so a delete that removes nothing is taken to mean that services
    // hold it back. Returning the text as an error brings it to the reply.
    if (gone.affected == 0) return kHasServices;
    return tx.Exec(kRecountGroup, {pgid, pgid}).error;
  });
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

// The copy starts with no sales: the services counted belong to the
// original.
std::string CopyProduct(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  if (id == "0") return Reply(w, "0|0");
  std::string copyId = "0";
  const std::string error = WithTransaction([&](Tx& tx) -> std::string {
    // Set again inside the body, so that a repeated run would not keep the id of an earlier one.
    copyId = "0";
    auto stored = tx.Query("SELECT pgid FROM products WHERE id = ?", {id});
    if (!stored.error.empty()) return stored.error;
    const std::string pgid = stored.rows.empty() ? "" : stored.rows.front()["pgid"];
    // A missing product and one without a group both end here uncopied, and the reply is "0|0".
    if (!IsNum(pgid) || pgid == "0") return "";
    if (std::string e = LockGroup(tx, pgid); !e.empty()) return e;
    // The name is cut to 255 characters after the mark is added, so a long name loses part of the
    // mark: one of 253 characters keeps only " [".
    auto copied = tx.Exec(
        "INSERT INTO products (ptid, pgid, name, remark, stock, sales, sort, hidden, price, config, upgrade, module, "
        "modulename, isagentpd, agentpd, sconfig) SELECT ptid, pgid, LEFT(CONCAT(name, ' [Copy]'), 255), remark, "
        "stock, 0, sort, hidden, price, config, upgrade, module, modulename, isagentpd, agentpd, sconfig "
        "FROM products WHERE id = ?",
        {id});
    if (!copied.error.empty()) return copied.error;
    copyId = std::to_string(copied.insertId);
    return tx.Exec(kRecountGroup, {pgid, pgid}).error;
  });
  if (!error.empty()) return ReplyError(w, error);
  // Nothing was written, so the cache is left as it is.
  if (copyId == "0") return Reply(w, "0|0");
  return ReplyChanged(w, "0|" + copyId);
}

}  // namespace rAdmin
