/*
 * Works out what a buyer pays for a service operation, from the product's price record to a charge
 * in whole cents. ReadPriceRecord and LookupListPrice give the list price and the period's end,
 * and the caller passes that price to ApplyPriceRule with the module's quote. ApplyPriceRule then
 * adds the module's surcharge and applies either the group or reseller factor or the coupon, not
 * both. The amount due now and the recurring price are carried side by side, as a discount may
 * touch only the first. Failures travel as a "-1|" text in refusal, which has to be checked before
 * the figures are used.
 */
#include "web/rService/price_rule.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/json/number_format.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"

namespace rService {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToFloat64;
using baselib::common::StringToInt64;
using baselib::json::GetValue;

// Longer cycles than this are no real product and would overflow the clock.
constexpr int64_t kMaxCycle = 100000;

// now moved by calendar days in local time (a day is 23 or 25 hours across
// a daylight-saving change).
int64_t AddLocalDays(int64_t now, int64_t days) {
  time_t t = static_cast<time_t>(now);
  struct tm local {};
  if (!localtime_r(&t, &local)) return 0;
  // The day may run past the month's end; mktime carries it over, so 31 January plus 1 becomes day
  // 32 and then 1 February.
  local.tm_mday += static_cast<int>(days);
  // -1 lets mktime work out daylight saving for the new date. Keeping the flag of the old date
  // would move the end by an hour when a change lies between the two.
  local.tm_isdst = -1;
  time_t out = mktime(&local);
  return out == static_cast<time_t>(-1) ? 0 : static_cast<int64_t>(out);
}

int64_t AddMonths(int64_t now, int64_t months) {
  return baselib::common::AddDate_Month1(std::to_string(now), months);
}

int64_t PeriodEnd(const std::string& unit, int64_t cycle, int64_t now) {
  // The cap comes before the arithmetic below, so a huge cycle is cut down and not multiplied. In
  // hours, a cycle of 3 ends at now + 10800.
  if (cycle > kMaxCycle) cycle = kMaxCycle;
  if (unit == "1") return AddLocalDays(now, cycle);
  if (unit == "2") return now + cycle * 3600;
  return AddMonths(now, cycle);
}

double FactorOf(const UserGroup& g, const std::string& pgid, const std::string& ptid) {
  return g.found ? GroupFactor(g.config, pgid, ptid) : 1;
}

// The group of utype, from the operation's groups when it read it before.
UserGroup GroupFor(const PriceInput& in, const std::string& utype) {
  if (in.groups) {
    if (auto it = in.groups->find(utype); it != in.groups->end()) return it->second;
  }
  UserGroup g = ReadUserGroup(utype);
  // A failed read is not kept, so the next price tries again. A group that has no row is kept,
  // with found false, and is not looked up twice.
  if (in.groups && g.error.empty()) in.groups->emplace(utype, g);
  return g;
}

// Step C: the group or reseller price-group factor W and its label. A
// failed read of a group is the refusal: a price is never made from it.
void ApplyFactor(const Buyer& buyer, const PriceInput& in, double& s, double& recurring, PriceResult& out) {
  // -1 means that no factor was found. It stays so when the reseller's group is not a number or
  // the buyer has no price group (sutype), and the price is then left as it is.
  double factor = -1;
  std::string label;
  auto failed = [&out](const std::string& error) {
    if (!error.empty() && out.refusal.empty()) out.refusal = "-1|" + error;
    return !error.empty();
  };
  const bool hasReseller = IsNum(buyer.reseller) && StringToFloat64(buyer.reseller) != 0;
  if (!hasReseller) {
    UserGroup own = GroupFor(in, buyer.utype);
    if (failed(own.error)) return;
    factor = FactorOf(own, in.pgid, in.ptid);
    if (factor < 1) label = "[" + own.name + ":Account Discount] ";
  } else {
    baselib::mysql::TextResult read = baselib::mysql::SingleValue2("SELECT utype FROM users WHERE id=?", {buyer.reseller});
    if (failed(read.error)) return;
    const std::string& resellerGroup = read.value;
    if (IsNum(resellerGroup)) {
      const UserGroup reseller = GroupFor(in, resellerGroup);
      if (failed(reseller.error)) return;
      out.hasResellerCost = true;
      out.resellerId = buyer.reseller;
      // Taken from s before the buyer's own factor lowers it below. With s 100, a reseller factor
      // of 0.7 and a price-group factor of 0.9, the reseller's cost is 70 and the buyer pays 90.
      out.resellerCost = FactorOf(reseller, in.pgid, in.ptid) * s;
      label = "[Reseller" + buyer.reseller + " Channel] ";
      if (IsNum(buyer.sutype) && StringToFloat64(buyer.sutype) != 0) {
        // The userid condition ties the price group to the buyer's own reseller, so a sutype that
        // names another reseller's row finds nothing and the factor becomes 1.
        baselib::mysql::TextResult priceGroup = baselib::mysql::SingleValue2(
            "SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 ORDER BY id LIMIT 1",
            {buyer.sutype, buyer.reseller});
        if (failed(priceGroup.error)) return;
        std::string gp = GetValue(priceGroup.value, "gp_" + in.ptid);
        factor = IsNum(gp) ? StringToFloat64(gp) : 1;
      }
    }
  }
  // Comes after both branches so that it overrides either one: the price stays at the list and no
  // reseller cost is reported, though resellerId and the label's opening remain.
  if (GetValue(in.sconfig, "nodiscount") == "1") {
    factor = 1;
    out.hasResellerCost = false;
    out.resellerCost = 0;
  }
  // A factor of 0 or less changes nothing, so it cannot make a service free. With s 50 and factor
  // 0.8 the label gains "20% Off, original price:50, current price:40"; the original price must be
  // written before s is multiplied.
  if (factor > 0) {
    if (factor < 1) label += MoneyText(100 - 100 * factor) + "% Off";
    label += ", original price:" + MoneyText(s);
    s *= factor;
    recurring *= factor;
    label += ", current price:" + MoneyText(s);
  }
  out.label = label;
}

// Step D: the coupon instead of the factor. Returns a refusal or "".
std::string ApplyCoupon(const Buyer& buyer, const PriceInput& in, double& s, double& recurring, PriceResult& out,
                        baselib::http::ResponseWriter& w, baselib::http::Request& r) {
  // The lookup gets the undiscounted price as the last part of its argument, so this has to be
  // built before apply changes s.
  const std::string argument = in.operation + "_" + in.productId + "_" + in.method + "_" + in.cycle + "_" +
                               buyer.utype + "_" + MoneyText(s);
  std::string answer =
      Ajax::GetAjax("couponcode", buyer.id, false, false, false, "0", in.couponCode, argument, w, r);
  if (!answer.starts_with("0|")) return answer.empty() ? "-1|Invalid coupon code" : answer;
  auto [coupon, error] = baselib::json::Deserialize2(std::string_view(answer).substr(2));
  if (!error.empty()) return "-1|Invalid coupon code";
  const double discount = StringToFloat64(coupon["discount"]);
  // One number serves two kinds of coupon: from 1 up it is an amount taken off, between 0 and 1 it
  // is a multiplier. On a price of 50, a discount of 5 leaves 45 and 0.8 leaves 40; 0 or less has
  // no effect.
  auto apply = [discount](double& v) {
    if (discount >= 1) {
      v -= discount;
    } else if (discount > 0) {
      v *= discount;
    }
  };
  apply(s);
  // Only a coupon of type "0" lowers later periods as well; with another type the discount counts
  // for this payment alone.
  if (coupon["type"] == "0") apply(recurring);
  out.label = "[Coupon Code:" + in.couponCode + "]" + coupon["remark"];
  if (baselib::common::IsNumber(coupon["id"]) && StringToInt64(coupon["id"]) != 0) {
    out.couponId = coupon["id"];
    out.couponLimit = StringToInt64(coupon["climit"]);
  }
  return "";
}

}  // namespace

std::string NumberOr(const std::string& text, const char* fallback) { return IsNum(text) ? text : fallback; }

std::string MoneyText(double amount) { return baselib::json::FormatGeneral(amount); }

PriceRecord ReadPriceRecord(const std::string& priceJson) {
  PriceRecord p;
  p.cycles = GetValue(priceJson, "cycle");
  p.prices = GetValue(priceJson, "price");
  p.timeCycle = NumberOr(GetValue(priceJson, "time_cycle"), "0");
  // The key is spelled "mothod" in the record as read here. Under another spelling, records stored
  // with this one would fall back to "1" and be priced as periodic.
  p.method = NumberOr(GetValue(priceJson, "mothod"), "1");
  p.onetime = GetValue(priceJson, "onetime");
  return p;
}

ListPrice LookupListPrice(const PriceRecord& record, const std::string& cycle, int64_t now) {
  ListPrice out;
  std::vector<std::string> cycles = baselib::common::SplitText(record.cycles, ',');
  std::vector<std::string> prices = baselib::common::SplitText(record.prices, ',');
  // Price and cycle belong together by position, so lists of unequal length could charge one cycle
  // at another's price; nothing is looked up then.
  if (cycles.size() != prices.size()) {
    out.cycleError = true;
    return out;
  }
  if (record.method == "1") {
    for (size_t i = 0; i < cycles.size(); ++i) {
      // A price that is missing, broken or not above 0 makes its cycle unavailable, not free. With
      // cycles "1,12" and prices "10,100", cycle "12" costs 100; of duplicate cycles the first
      // with a usable price wins.
      if (!IsNum(prices[i]) || !(StringToFloat64(prices[i]) > 0) || cycles[i] != cycle) continue;
      out.found = true;
      out.price = StringToFloat64(prices[i]);
      out.endTime = PeriodEnd(record.timeCycle, StringToInt64(cycle), now);
      return out;
    }
  } else if (record.method == "2") {
    // The one-time method ignores the cycle and ends the period after 720 months, that is 60
    // years.
    out.found = true;
    out.price = StringToFloat64(record.onetime);
    out.endTime = AddMonths(now, 60 * 12);
  }
  return out;
}

UserGroup ReadUserGroup(const std::string& utype) {
  UserGroup g;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT name, config FROM usertype WHERE utype=? ORDER BY id LIMIT 1", {utype});
  g.error = rs.error;
  if (rs.rows.empty()) return g;
  g.found = true;
  g.name = rs.rows.front()["name"];
  g.config = rs.rows.front()["config"];
  return g;
}

std::string GroupFactorText(const std::string& groupConfig, const std::string& pgid, const std::string& ptid) {
  std::string f = GetValue(groupConfig, "pgprice_" + pgid);
  // The product group's own factor comes first, and 1 itself is accepted. A value such as "1.2"
  // would raise the price, so the product type's factor is asked instead.
  if (f == "-1" || f.empty() || (IsNum(f) && StringToFloat64(f) > 1) || (IsNum(f) && StringToInt64(f) < 0)) {
    f = GetValue(groupConfig, "utprice_" + ptid);
    if (!IsNum(f)) f = "1";
  }
  return f;
}

double GroupFactor(const std::string& groupConfig, const std::string& pgid, const std::string& ptid) {
  const std::string f = GroupFactorText(groupConfig, pgid, ptid);
  return IsNum(f) ? StringToFloat64(f) : 1;
}

PriceResult ApplyPriceRule(const Buyer& buyer, const PriceInput& in, baselib::http::ResponseWriter& w,
                           baselib::http::Request& r) {
  PriceResult out;
  auto quoted = [&in](const char* key) {
    auto it = in.quote.find(key);
    return it == in.quote.end() ? std::string() : it->second;
  };
  // B: the list price plus the module's addition.
  if (!IsNum(quoted("price"))) {
    // The quoted price is only tested for being a number; the sum below uses the caller's list
    // price and the quoted upgradePrice.
    out.refusal = "-1|Module price error";
    return out;
  }
  const double added = StringToFloat64(quoted("upgradePrice"));
  double s = in.listPrice + added;
  // The addition is tested by itself too, since a negative one could hide behind a larger list
  // price.
  if (s < 0 || added < 0) {
    out.refusal = "-1|Payment is incorrect";
    return out;
  }
  const std::string renewal = quoted("renewalPrice");
  // Without a renewal price, later periods cost the same as this one before discounts: list price
  // 100 plus an addition of 20 gives 120.
  double recurring = IsNum(renewal) ? StringToFloat64(renewal) : s;
  out.before = s;

  // C or D.
  if (in.couponCode.empty()) {
    ApplyFactor(buyer, in, s, recurring, out);
    if (!out.refusal.empty()) return out;
  } else {
    out.refusal = ApplyCoupon(buyer, in, s, recurring, out, w, r);
    if (!out.refusal.empty()) return out;
  }
  // E.
  if (s < 0 || recurring < 0) {
    // Reached, for example, when a coupon takes 10 off a price of 5.
    out.refusal = "-1|Price configuration error";
    return out;
  }
  // F: whole cents, as printing with two decimals rounds.
  const double charged = in.trial ? 0 : s;
  // NaN compares false with 0 and so passes the test for negative prices; it and infinity are
  // stopped here, before the conversion to cents.
  if (!std::isfinite(charged)) {
    out.refusal = in.centsErrorPrefix + "strconv.ParseFloat: parsing \"" + MoneyText(charged) + "\": invalid syntax";
    return out;
  }
  // Large enough for any finite double: the greatest has 309 digits before the point.
  char cents[400];
  std::snprintf(cents, sizeof cents, "%.2f", charged);
  // Reading the printed text back makes the charge equal to what two decimals show: 19.996 prints
  // as "20.00" and is charged as 20.
  out.charge = std::strtod(cents, nullptr);
  out.recurring = recurring;
  return out;
}

std::string DisplayPrice(double charge) { return MoneyText(baselib::common::FloatDecimal(charge)); }

}  // namespace rService
