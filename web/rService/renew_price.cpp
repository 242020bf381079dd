// The amount of a renewal: the stored recurring price when the customer
// keeps the cycle, else the list price plus the module's addition; then a
// coupon, or the group or reseller price-group factor; then whole cents.
#include <cmath>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/rService/price_rule.h"
#include "web/rService/renew_parts.h"

namespace rService::renew {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToFloat64;
using baselib::common::StringToInt64;
using baselib::json::GetValue;

double Cents(double v) { return baselib::common::FloatRound(v, 2); }

// The factor of a group read; its name in name.
struct GroupRead {
  std::string error;
  std::string name;
  double factor = 1;
};

GroupRead GroupOf(const std::string& utype, const std::string& pgid, const std::string& ptid) {
  const UserGroup group = ReadUserGroup(utype);
  GroupRead out{group.error, group.name, 1};
  if (group.found) out.factor = GroupFactor(group.config, pgid, ptid);
  return out;
}

// The coupon in place of a factor; a refusal text or "".
std::string ApplyCoupon(const AmountInput& in, const Owner& owner, double a, double s, double& x, double& recurring,
                        Amounts& out, Writer& w, Req& r) {
  const std::string argument = "renew_" + in.productId + "_" + in.method + "_" + in.cycle + "_" + owner.utype + "_" +
                               MoneyText(a);
  std::string answer = Ajax::GetAjax("couponcode", owner.id, false, false, false, "0", in.couponCode, argument, w, r);
  if (!answer.starts_with("0|")) return answer.empty() ? "-1|Invalid coupon code" : answer;
  auto [coupon, error] = baselib::json::Deserialize2(std::string_view(answer).substr(2));
  if (!error.empty()) return "-1|Invalid coupon code";
  const double d = StringToFloat64(coupon["discount"]);
  x = d >= 1 ? s - d : (d > 0 ? s * d : s);
  recurring = in.sameCycle ? in.storedPrice : s;
  if (coupon["type"] == "0") recurring = x;
  out.label = "[Coupon Code:" + in.couponCode + "]" + coupon["remark"];
  if (baselib::common::IsNumber(coupon["id"]) && StringToInt64(coupon["id"]) != 0) {
    out.couponId = coupon["id"];
    out.couponLimit = StringToInt64(coupon["climit"]);
  }
  return "";
}

// The owner's group factor, or the reseller's price group for a reseller's
// customer; sets the label and the reseller's cost. A read that failed is
// the refusal (never the undiscounted price); "" otherwise.
std::string ApplyFactor(const AmountInput& in, const Owner& owner, double s, double& a, bool& hasCost, double& cost,
                        Amounts& out) {
  double factor = -1;
  std::string label;
  if (owner.reseller == "0") {
    const GroupRead own = GroupOf(owner.utype, in.pgid, in.ptid);
    if (!own.error.empty()) return "-1|" + own.error;
    factor = own.factor;
    if (factor < 1) label = "[" + own.name + ":Account Discount] ";
  } else {
    const baselib::mysql::TextResult resellerGroup =
        baselib::mysql::SingleValue2("SELECT utype FROM users WHERE id=?", {owner.reseller});
    if (!resellerGroup.error.empty()) return "-1|" + resellerGroup.error;
    if (!resellerGroup.value.empty()) {
      const GroupRead reseller = GroupOf(resellerGroup.value, in.pgid, in.ptid);
      if (!reseller.error.empty()) return "-1|" + reseller.error;
      hasCost = true;
      out.resellerId = owner.reseller;
      cost = reseller.factor * s;
      label = "[Reseller" + owner.reseller + " Channel] ";
      if (IsNum(owner.sutype) && owner.sutype != "0") {
        const baselib::mysql::TextResult group = baselib::mysql::SingleValue2(
            "SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 ORDER BY id LIMIT 1",
            {owner.sutype, owner.reseller});
        if (!group.error.empty()) return "-1|" + group.error;
        std::string gp = GetValue(group.value, "gp_" + in.ptid);
        factor = IsNum(gp) ? StringToFloat64(gp) : 1;
      }
    }
  }
  if (GetValue(in.sconfig, "nodiscount") == "1") {
    factor = 1;
    hasCost = false;
    cost = 0;
  }
  // Keeping the cycle keeps its stored price: no factor on top of it.
  if (!in.sameCycle && factor > 0) {
    label += MoneyText(100 - 100 * factor) + "%off, price:" + MoneyText(in.storedPrice) +
             ", current price:" + MoneyText(a * factor);
    a *= factor;
  }
  out.label = label;
  return "";
}

}  // namespace

Amounts WorkOutAmounts(const AmountInput& in, const Owner& owner, const std::string& agent, Writer& w, Req& r) {
  Amounts out;
  auto [quote, error] = baselib::json::Deserialize2(in.quote);
  if (!error.empty() || in.quote.find('{') == std::string::npos) {
    out.refusal = "-1|Renew Module Error:" + (error.empty() ? std::string("not a JSON object") : error);
    return out;
  }
  if (!in.cycleOffered && quote["customCycles"] != "1") {
    out.refusal = "-1|Invalid payment cycle";
    return out;
  }
  if (!IsNum(quote["price"])) {
    out.refusal = "-1|Invalid module price";
    return out;
  }
  const double u = StringToFloat64(quote["upgradePrice"]);
  const double s = in.listPrice + u;
  double a = in.sameCycle ? in.storedPrice : s;
  double x = 0;
  double recurring = 0;
  bool hasCost = false;
  double cost = 0;
  if (!in.couponCode.empty()) {
    out.refusal = ApplyCoupon(in, owner, a, s, x, recurring, out, w, r);
    if (!out.refusal.empty()) return out;
  } else {
    out.refusal = ApplyFactor(in, owner, s, a, hasCost, cost, out);
    if (!out.refusal.empty()) return out;
    x = a;
    recurring = a;
  }
  // A module price that is no finite number (1e999) is no price either.
  if (x < 0 || recurring < 0 || !std::isfinite(x) || !std::isfinite(recurring)) {
    out.refusal = "-1|Price configuration error";
    return out;
  }
  out.charge = Cents(x);
  out.recurring = Cents(recurring);
  if (StringToFloat64(owner.balance) < out.charge) {
    out.refusal = LackOfBalance(agent);
    return out;
  }
  if (hasCost && cost > 0) {
    const double revenue = Cents(out.charge - cost);
    if (revenue > 0) out.resellerRevenue = revenue;
  }
  return out;
}

int64_t RenewedEnd(int64_t storedEnd, const std::string& unit, int64_t n) {
  if (unit == "1") return storedEnd + n * 86400;
  if (unit == "2") return storedEnd + n * 3600;
  return baselib::common::AddDate_Month1(std::to_string(storedEnd), n);
}

}  // namespace rService::renew
