// The coupon check that ordering, renewing and upgrading run before they
// apply a discount. It only reads; the callers count the use.
#include "baselib/common/number_readers.h"
#include <algorithm>

#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "web/Ajax/actions.h"

namespace Ajax {
namespace {

using baselib::json::GetValue;

// A comma list holds the entry exactly.
bool ListHolds(const std::string& list, const std::string& entry) {
  // Whole items are compared, so "12" is not found in "112,3" as a substring search would find it.
  for (const std::string& item : SplitText(list, ',')) {
    if (item == entry) return true;
  }
  return false;
}

std::string NumberOr(const std::string& text, const std::string& fallback) {
  return IsNumber(text) ? text : fallback;
}

}  // namespace

// Runs the checks in a fixed order, and the first that fails decides the answer: the kind, the
// product, the code itself, then the coupon's own restrictions, with the per-user count last since
// it needs another query. Refusals start with "-1|", and some carry the limit after a further bar.
std::string CouponCodeAction(const Caller& c) {
  // The sanitiser turns a keyword-bearing text's "or" into a full-width "ｏr".
  std::string p2 = c.p2;
  // The replacement no longer contains the searched text, so searching again from the same
  // position moves on and the loop ends.
  for (size_t at = p2.find("ｏrder_"); at != std::string::npos; at = p2.find("ｏrder_", at)) {
    p2.replace(at, std::string("ｏrder_").size(), "order_");
  }
  std::vector<std::string> parts = SplitText(p2, '_');
  // Guarantees that indexes 0 to 5 exist: "order_7" leaves method, cycle, group and amount empty.
  // The references below must be taken after this, because resizing can move the strings.
  parts.resize(std::max<size_t>(parts.size(), 6));
  const std::string& kind = parts[0];
  const std::string& method = parts[2];
  const std::string& cycle = parts[3];
  const std::string& group = parts[4];
  if (kind != "order" && kind != "renew" && kind != "upgrade") return "-1|Invalid coupon code2";

  const std::string productId = NumberOr(parts[1], "0");
  const baselib::mysql::TextResult product =
      baselib::mysql::SingleValue2("SELECT sconfig FROM products WHERE id = ?", {productId});
  if (!product.error.empty()) return "-1|" + product.error;
  const std::string& sconfig = product.value;

  baselib::mysql::RowsResult found = baselib::mysql::ExecuteSqlRs(
      "SELECT id, type, climit, discount, etime, remark, config FROM coupons WHERE code = ? ORDER BY id ASC LIMIT 1",
      {c.p1});
  if (!found.error.empty()) return "-1|" + found.error;
  if (found.rows.empty()) return "-1|Invalid coupon code";
  baselib::mysql::Row coupon = found.rows.front();
  // Changes only the local copy of the row. The code stays valid for such a product, but the reply
  // carries a discount of "0".
  if (GetValue(sconfig, "nodiscount") == "1") coupon["discount"] = "0";
  const std::string& config = coupon["config"];

  if (coupon["type"] == "2" && (method != "1" || cycle != "1")) {
    return "-1|The coupon code is only use for monthly payment";
  }
  // Only the exact text "0" means used up; a negative climit passes.
  if (coupon["climit"] == "0") return "-1|Exceeds the limit";
  // A coupon is still accepted in the very second of its etime.
  if (baselib::common::StringToInt64(coupon["etime"]) < baselib::common::Get_timestamp()) {
    return "-1|The coupon code is expired";
  }
  const std::string pids = GetValue(config, "pids");
  // "-1" lifts the restriction; otherwise the product must be listed. The user groups below follow
  // the same rule.
  if (pids != "-1" && !ListHolds(pids, productId)) return "-1|Current product is not allowed to use the coupon code";
  const std::string utypes = GetValue(config, "utypes");
  if (utypes != "-1" && !ListHolds(utypes, group)) return "-1|Your user group is not allowed to use the coupon code";
  const std::string limitCycle = NumberOr(GetValue(config, "limit_cycle"), "-1");
  // Compared as text, so the cycle must be written exactly as in the config. The limit is repeated
  // after the bar, apart from the message.
  if (limitCycle != "-1" && cycle != limitCycle) {
    return "-1|The coupon code is only use for " + limitCycle + " months payment|" + limitCycle;
  }
  const std::string amount = NumberOr(parts[5], "0");
  // Without a numeric limit the amount becomes its own limit and cannot fail: 20 > 20 is false.
  // With a limit of 50, an amount of 20 is refused and 50 passes. A missing or zero amount skips
  // the test.
  const std::string limitAmount = NumberOr(GetValue(config, "limit_amount"), amount);
  if (baselib::common::StringToFloat64(amount) > 0 &&
      baselib::common::StringToFloat64(limitAmount) > baselib::common::StringToFloat64(amount)) {
    return "-1|The coupon code is only use for amount more than|" + limitAmount;
  }
  // Each kind needs its own flag set to "1"; any other value means the coupon may not be used for
  // it.
  if (kind == "order" && GetValue(config, "limit_order") != "1") {
    return "-1|The coupon code can not be used to order new services";
  }
  if (kind == "renew" && GetValue(config, "limit_renew") != "1") {
    return "-1|The coupon code can not be used to renew services";
  }
  if (kind == "upgrade" && GetValue(config, "limit_upgrade") != "1") {
    return "-1|The coupon code can not be used to upgrade services";
  }
  // A limit that is no number is read as "-1", which means no limit per user, and the query is
  // then skipped.
  const std::string perUser = NumberOr(GetValue(config, "limit_per_user"), "-1");
  if (perUser != "-1") {
    const baselib::mysql::TextResult counted = baselib::mysql::SingleValue2(
        "SELECT value FROM userfield WHERE userid = ? AND type = 2 AND sid = ? ORDER BY id ASC LIMIT 1",
        {c.userId, coupon["id"]});
    if (!counted.error.empty()) return "-1|" + counted.error;
    const std::string& used = counted.value;
    const double uses = IsNumber(used) ? baselib::common::StringToFloat64(used) : 0;
    // No stored count means 0 uses. With a limit of 3, a user with 2 uses passes and one with 3 is
    // refused.
    if (!(uses < baselib::common::StringToFloat64(perUser))) return "-1|Exceeds the per user limit|" + perUser;
  }
  baselib::json::StringMap reply = {{"climit", coupon["climit"]},
                                    {"discount", coupon["discount"]},
                                    {"id", coupon["id"]},
                                    {"remark", coupon["remark"]},
                                    {"type", coupon["type"]}};
  baselib::json::SerializeResult out = baselib::json::Serialize(reply);
  // The "0|" prefix is what Action tests to tell a valid code from a failure, so it must stay in
  // step with that test.
  return "0|" + out.bytes;
}

}  // namespace Ajax
