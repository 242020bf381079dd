/*
 * Serves the coupon page and its two changes. CouponForm sends a POST to Edit or Delete by its
 * "at" value and other requests without "at" to ListView. Edit validates the fields, packs the
 * limits into one JSON column and inserts or updates the coupon; Delete removes the coupon's
 * userfield rows before the coupon itself. An id of "0" stands for no particular coupon
 * throughout: Edit then adds one, Delete does nothing and the list is not narrowed to one record.
 */
#include "web/rAdmin/coupon_form.h"

#include <map>

#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"

namespace rAdmin {
namespace {

using baselib::mysql::ExecuteSql;

constexpr char kTimeError[] = "Validity time error";
constexpr char kCodeExists[] = "Coupon code already exists";
// A coupon without a code would be applied by every checkout that leaves
// the coupon field empty.
constexpr char kCodeEmpty[] = "Coupon code cannot be empty";

// Unlike Number, this tests the value after sanitising, and it is the sanitised text that is
// returned.
std::string SanitisedNumber(const Request& r, std::string_view name, const std::string& fallback) {
  std::string v = Text(r, name);
  return baselib::common::IsNum(v) ? v : fallback;
}

std::string Switch(const Request& r, std::string_view name) { return Text(r, name) == "1" ? "1" : "0"; }

// The coupon's limits, in the JSON the coupon check reads.
std::string LimitsConfig(const Request& r) {
  // The values are all strings, also the numbers and the "0" or "1" switches. The fallback differs
  // by field: limit_amount falls back to "0", limit_cycle and limit_per_user to "-1".
  baselib::json::StringMap limits{
      {"limit_amount", SanitisedNumber(r, "limit_amount", "0")},
      {"limit_cycle", Number(r, "limit_cycle", "-1")},
      {"limit_order", Switch(r, "limit_order")},
      {"limit_per_user", Number(r, "limit_per_user", "-1")},
      {"limit_renew", Switch(r, "limit_renew")},
      {"limit_upgrade", Switch(r, "limit_upgrade")},
      {"pids", Text(r, "pids")},
      {"utypes", Text(r, "utypes")},
  };
  return baselib::json::Serialize(limits).bytes;
}

std::string Edit(ResponseWriter& w, Request& r) {
  const std::string id = SanitisedNumber(r, "id", "0");
  const std::string type = SanitisedNumber(r, "type", "0");
  const std::string climit = SanitisedNumber(r, "climit", "-1");
  // The code is cut to 50 characters before the duplicate test, so the test compares the same text
  // that is stored.
  const std::string code = Text(r, "code", 50);
  const std::string discount = SanitisedNumber(r, "discount", "0");
  const std::string remark = Text(r, "remark", 255);
  const std::string etime = TimeSeconds(Text(r, "etime"));
  // The end time is required in full: an empty field or a date without a time gives "" and ends
  // here, before any database access.
  if (etime.empty()) return ReplyError(w, kTimeError);
  const std::string config = LimitsConfig(r);
  if (code.empty()) return ReplyError(w, kCodeEmpty);
  // Excluding the coupon's own id lets an edit keep its code; without that, saving a coupon with
  // its code unchanged would be refused as a duplicate.
  auto other = baselib::mysql::ExecuteSqlRs("SELECT id FROM coupons WHERE code = ? AND id <> ? LIMIT 1", {code, id});
  if (!other.error.empty()) return ReplyError(w, other.error);
  if (!other.rows.empty()) return ReplyError(w, kCodeExists);
  std::string error =
      id == "0"
          ? ExecuteSql("INSERT INTO coupons (type, code, climit, discount, etime, remark, config) VALUES (?, ?, ?, ?, ?, ?, ?)",
                       {type, code, climit, discount, etime, remark, config})
          : ExecuteSql("UPDATE coupons SET type = ?, code = ?, climit = ?, discount = ?, etime = ?, remark = ?, config = ? "
                       "WHERE id = ?",
                       {type, code, climit, discount, etime, remark, config, id});
  // The unique key settles two saves of one code that passed the test
  // above at the same time.
  if (error.starts_with("Error 1062")) return ReplyError(w, kCodeExists);
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string Delete(ResponseWriter& w, Request& r) {
  const std::string id = SanitisedNumber(r, "id", "0");
  // A missing or non-numeric id also arrives here as "0" and is answered as success without a
  // statement being run.
  if (id == "0") return Reply(w, "0");
  // The dependent rows go first. If this statement fails, the coupon is still there and the
  // deletion can be repeated.
  if (std::string e = ExecuteSql("DELETE FROM userfield WHERE type = 2 AND sid = ?", {id}); !e.empty()) {
    return ReplyError(w, e);
  }
  std::string error = ExecuteSql("DELETE FROM coupons WHERE id = ?", {id});
  return error.empty() ? Reply(w, "0") : ReplyError(w, error);
}

std::string ListView(const std::string& c, Request& r) {
  const std::string id = SanitisedNumber(r, "id", "0");
  const std::string type = SanitisedNumber(r, "type", "0");
  const std::string kw = Text(r, "kw");
  ListSpec spec;
  spec.table = "coupons";
  spec.columns = "id, type, code, climit, discount, etime, remark";
  spec.order = "id desc";
  // A given id overrides the other filters: with id "7" and kw "spring" the list shows coupon 7
  // whether or not its text contains "spring".
  if (id != "0") {
    spec.where.Test("id = ?", {id});
  } else {
    spec.where.Numeric("type", type, "0");
    // The parentheses keep the "or" inside the joined condition, and kw is bound twice because
    // there are two placeholders.
    if (!kw.empty()) spec.where.Test("(INSTR(code, ?) > 0 or INSTR(remark, ?) > 0)", {kw, kw});
  }
  spec.cells = [](baselib::mysql::Row& row) {
    return Cell("id", row["id"]) + Cell("type", row["type"]) + Cell("code", Shown(row["code"])) +
           Cell("remark", Shown(row["remark"])) + PlainCell(baselib::common::ConvertInt64ToTime_ymd_hms(row["etime"]));
  };
  spec.lastCell = "<td class=\"mbtn\"></td>";
  // All three filters travel with the pager, so moving to another page keeps the same selection.
  spec.pagerUrl = PagerUrl(c, {{"id", id}, {"type", type}, {"kw", kw}});
  return ListPage(ZD::ReadTP("admin_product_marketing", c), spec, r);
}

}  // namespace

std::string CouponForm(const std::string& c, const std::string&, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  // Every change is a POST: a link followed from a mail or another page
  // must not delete a coupon.
  if (IsPost(r)) {
    if (at == "edit") return Edit(w, r);
    if (at == "del") return Delete(w, r);
    return "";
  }
  // An action that does not arrive as a POST is answered with "0" and changes nothing.
  if (!at.empty()) return Reply(w, "0");
  return ListView(c, r);
}

}  // namespace rAdmin
