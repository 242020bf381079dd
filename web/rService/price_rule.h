#pragma once
// The price of a service operation: the product's list price for the chosen
// billing method and cycle, plus what the product module adds, lowered by a
// group or reseller price-group factor or by a coupon, then brought to cents.
// Ordering, renewal and upgrade all charge by this one rule.
#include <cstdint>
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rService {

// Amounts as the statements, money rows and remarks carry them: the
// shortest text that reads back to the same double, plain while the
// decimal exponent lies in -4..5, else with an exponent (1e+06, 1e-05).
std::string MoneyText(double amount);

// The text when it is a number (IsNum), else the fallback: how a product's
// configuration values with a missing or broken entry are read.
std::string NumberOr(const std::string& text, const char* fallback);

// The product's `price` record.
struct PriceRecord {
  std::string cycles;     // `cycle`, comma-separated
  std::string prices;     // `price`, parallel to cycles
  std::string timeCycle;  // "1" days, "2" hours, else months; "0" when missing
  std::string method;     // "1" periodic, "2" one-time; "1" when missing
  std::string onetime;    // price of the one-time method
};
PriceRecord ReadPriceRecord(const std::string& priceJson);

// The list price P and the end of the first period.
struct ListPrice {
  bool cycleError = false;  // the two lists differ in length
  bool found = false;       // a price exists for the method and cycle
  double price = 0;
  int64_t endTime = 0;
};
// cycle is compared as text with the list entries ("01" is not "1").
ListPrice LookupListPrice(const PriceRecord& record, const std::string& cycle, int64_t now);

// The buyer as the rule needs it.
struct Buyer {
  std::string id;
  std::string utype;
  std::string reseller;
  std::string sutype;
};

// A user group's row: its name ("DefaultGroup" when the group has no row)
// and its settings.
struct UserGroup {
  std::string error;  // the read failed: found says nothing about the data
  bool found = false;
  std::string name = "DefaultGroup";
  std::string config;
};

// Everything the rule reads besides the buyer.
struct PriceInput {
  std::string operation = "order";  // the coupon lookup's word: order, renew, upgrade
  std::string productId;
  std::string pgid;
  std::string ptid;
  std::string sconfig;  // the product's sconfig (nodiscount)
  std::string method;   // billing method sent to the coupon lookup
  std::string cycle;
  std::string couponCode;  // empty: the group or reseller factor applies
  bool trial = false;
  double listPrice = 0;
  // The module's quote: `price` must be a number; `upgradePrice` is added;
  // `renewalPrice`, when a number, is the recurring price.
  std::map<std::string, std::string> quote;
  // The text put in front of the error of the cents conversion.
  std::string centsErrorPrefix = "-1|转换套餐价格浮点数错误：";
  // Groups an operation that prices more than once (an order: before and
  // after the module's quote) has read already, by utype; the first price
  // reads a group, the later ones take it from here. Null: read every time.
  std::map<std::string, UserGroup>* groups = nullptr;
};

struct PriceResult {
  std::string refusal;  // a "-1|" text: the operation ends with it
  double charge = 0;    // p: what the buyer pays now, in whole cents
  double recurring = 0;  // R: the price of later periods (not rounded)
  double before = 0;     // S before the discount
  bool hasResellerCost = false;
  std::string resellerId;
  double resellerCost = 0;  // C: what the reseller's own group would pay
  std::string label;        // the discount label of the remarks
  std::string couponId;     // set when a coupon was applied
  int64_t couponLimit = 0;  // its climit when read (-1 unlimited)
};

// Steps from the price before discounts to the charge. The coupon lookup
// runs in this process (it reads only). w and r are the request served.
PriceResult ApplyPriceRule(const Buyer& buyer, const PriceInput& in, baselib::http::ResponseWriter& w,
                           baselib::http::Request& r);

// The charge as notices show it: cents rounded half up, printed in
// MoneyText (19.99 shows as 19.990000000000002).
std::string DisplayPrice(double charge);

// The group row of utype, read now.
UserGroup ReadUserGroup(const std::string& utype);

// The factor a group's settings give products of group pgid and type ptid
// (1 = list price).
double GroupFactor(const std::string& groupConfig, const std::string& pgid, const std::string& ptid);
// The same factor as the group's settings write it ("0.8"), for pages that
// show it: `pgprice_<pgid>` unless it is "-1", empty, above 1 or a negative
// whole number, then `utprice_<ptid>`; "1" when that is not a number.
std::string GroupFactorText(const std::string& groupConfig, const std::string& pgid, const std::string& ptid);

}  // namespace rService
