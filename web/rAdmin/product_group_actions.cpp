#include "web/rAdmin/product_group_actions.h"

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/product_catalogue.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;

constexpr char kArrayLength[] = "Array length error";
constexpr char kInvalidType[] = "Invalid product type";
constexpr char kHasProducts[] = "Product exists";

std::string NumberOr(const std::string& v, const std::string& fallback) { return IsNum(v) ? v : fallback; }

}  // namespace

std::string EditProductGroups(ResponseWriter& w, Request& r) {
  const std::string ptid = Id(r, "ptid");
  const std::vector<std::string> ids = AllValues(r, "id");
  const std::vector<std::string> names = AllValues(r, "name");
  const std::vector<std::string> sorts = AllValues(r, "sort");
  const std::vector<std::string> publics = AllValues(r, "public");
  if (ids.size() != names.size() || sorts.size() < ids.size() || publics.size() < ids.size()) {
    return ReplyError(w, kArrayLength);
  }
  // One transaction: the type is held while its groups are written (its
  // deletion waits and then sees them), and a failing row leaves no half
  // of the table saved.
  const std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    auto type = tx.Query("SELECT id FROM producttype WHERE id = ? FOR UPDATE", {ptid});
    if (!type.error.empty()) return type.error;
    if (type.rows.empty()) return kInvalidType;
    for (size_t i = 0; i < ids.size(); ++i) {
      const std::string& id = ids[i];
      if (!IsNum(id)) continue;
      const std::string name = baselib::common::CheckRune(baselib::common::ConvertString(names[i]), 255);
      const std::string sort = NumberOr(sorts[i], "0");
      const std::string pub = NumberOr(publics[i], "0");
      baselib::mysql::ExecResult done;
      if (id == "0") {
        if (name.empty()) continue;
        done = tx.Exec("INSERT INTO productgroup (name, ptid, count, sort, public, remark) VALUES (?, ?, 0, ?, ?, '')",
                       {name, ptid, sort, pub});
      } else {
        done = tx.Exec("UPDATE productgroup SET name = ?, ptid = ?, sort = ?, public = ? WHERE id = ?",
                       {name, ptid, sort, pub, id});
        // A group moved here takes its products along: a product's type is
        // always its group's.
        if (done.error.empty()) done = tx.Exec("UPDATE products SET ptid = ? WHERE pgid = ?", {ptid, id});
      }
      if (!done.error.empty()) return done.error;
    }
    return "";
  });
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

std::string EditProductGroup(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string name = Text(r, "name", 255);
  const std::string remark = Text(r, "remark");
  // Digits only here; anything else keeps the group off the front site.
  const std::string sort = Id(r, "sort", "1");
  const std::string pub = Id(r, "public", "1");
  if (id != "0") {
    const std::string error = baselib::mysql::ExecuteSql(
        "UPDATE productgroup SET name = ?, sort = ?, public = ?, remark = ? WHERE id = ?", {name, sort, pub, remark, id});
    if (!error.empty()) return ReplyError(w, error);
  }
  return ReplyChanged(w);
}

// The group row is locked before its products are counted, as every save
// into the group locks it first: a product saved meanwhile is never left in
// a group that is gone.
std::string DeleteProductGroup(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string error = baselib::mysql::WithTransaction([&](baselib::mysql::Tx& tx) -> std::string {
    if (id == "0") return "";
    auto group = tx.Query("SELECT id FROM productgroup WHERE id = ? FOR UPDATE", {id});
    if (!group.error.empty() || group.rows.empty()) return group.error;
    auto held = tx.Query("SELECT COUNT(*) AS n FROM products WHERE pgid = ?", {id});
    if (!held.error.empty()) return held.error;
    if (held.rows.front()["n"] != "0") return kHasProducts;
    return tx.Exec("DELETE FROM productgroup WHERE id = ?", {id}).error;
  });
  return error.empty() ? ReplyChanged(w) : ReplyError(w, error);
}

}  // namespace rAdmin
