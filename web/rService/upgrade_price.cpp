// The charge of an upgrade: the time the service has left at the module's
// unit price, lowered by a coupon or by the owner's group (or reseller
// price-group) factor, plus the module's one-time adjustment.
#include <cmath>
#include <nlohmann/json.hpp>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/mysql/mysql.h"
#include "web/Ajax/ajax.h"
#include "web/ZD/remain_time.h"
#include "web/rService/price_rule.h"
#include "web/rService/upgrade_parts.h"

namespace rService::upgrade {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToFloat64;
using baselib::common::StringToInt64;
using baselib::json::GetValue;

double Cents(double v) { return baselib::common::FloatRound(v, 2); }

// A non-empty number, else "0": how the request's ids and the service's
// members are read.
std::string NumberOrZero(const std::string& text) { return !text.empty() && IsNum(text) ? text : "0"; }

std::string MapValue(const StringMap& m, const char* key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

// The first `nodiscount` member anywhere in the product data, also inside
// members that hold JSON as text (the product's sconfig); "" when none.
std::string FindNoDiscount(const nlohmann::json& v, int depth = 0) {
  if (depth > 8) return "";
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty() || (s.front() != '{' && s.front() != '[')) return "";
    return FindNoDiscount(nlohmann::json::parse(s, nullptr, false), depth + 1);
  }
  if (v.is_object()) {
    if (auto it = v.find("nodiscount"); it != v.end()) return it->is_string() ? it->get<std::string>() : it->dump();
  }
  if (v.is_object() || v.is_array()) {
    for (const auto& item : v) {
      if (std::string found = FindNoDiscount(item, depth + 1); !found.empty()) return found;
    }
  }
  return "";
}

// The service's row out of serviceData (an object, or an array of one).
nlohmann::json ServiceRow(const std::string& serviceData) {
  auto j = nlohmann::json::parse(serviceData, nullptr, false);
  if (j.is_array() && !j.empty()) j = j[0];
  return j.is_object() ? j : nlohmann::json::object();
}

std::string Member(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  if (it == row.end() || it->is_null()) return "";
  return it->is_string() ? it->get<std::string>() : it->dump();
}

struct Owner {
  std::string error;  // the read failed: the figures below mean nothing
  std::string balance = "0", utype = "0", reseller = "0", sutype = "0";
};

Owner ReadOwner(const std::string& id) {
  Owner o;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT balance, utype, reseller, sutype FROM users WHERE id=?", {id});
  o.error = rs.error;
  if (rs.rows.size() != 1) return o;
  auto& row = rs.rows.front();
  o.balance = row["balance"];
  o.utype = row["utype"];
  o.reseller = row["reseller"];
  o.sutype = row["sutype"];
  return o;
}

std::string UnitName(const std::string& timeCycle) {
  if (timeCycle == "1") return "day";
  if (timeCycle == "2") return "hour";
  return "month";
}

}  // namespace

UpgradeRequest ReadUpgradeRequest(const StringMap& map, const std::string& agentUserId) {
  UpgradeRequest q;
  q.agent = NumberOrZero(agentUserId);
  q.userId = NumberOrZero(MapValue(map, "userID"));
  q.operatorId = NumberOrZero(MapValue(map, "operatorID"));
  q.couponCode = baselib::common::ConvertString(MapValue(map, "couponCode"));
  q.serviceId = NumberOrZero(MapValue(map, "serviceID"));
  q.serviceData = MapValue(map, "serviceData");
  q.productData = MapValue(map, "productData");
  q.serviceConfig = MapValue(map, "serviceConfig");
  return q;
}

Plan WorkOutUpgrade(const UpgradeRequest& q, Writer& w, Req& r) {
  Plan p;
  auto [record, error] = baselib::json::Deserialize2(q.serviceConfig);
  if (!error.empty() || q.serviceConfig.find('{') == std::string::npos) {
    p.refusal = "-1|Module service config Error:" + (error.empty() ? std::string("not a JSON object") : error);
    return p;
  }
  // Read without adding members: the record is stored as it came.
  auto member = [&record](const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
  };
  if (member("price").empty()) {
    p.refusal = "-1|API Price parameter is incorrect";
    return p;
  }
  if (member("serviceName").empty()) {
    p.refusal = "-1|API serviceName parameter is incorrect";
    return p;
  }

  const nlohmann::json service = ServiceRow(q.serviceData);
  p.pid = NumberOrZero(Member(service, "pid"));
  p.ptid = NumberOrZero(Member(service, "ptid"));
  p.etime = NumberOrZero(Member(service, "etime"));
  const std::string method = NumberOrZero(Member(service, "mothod"));
  const std::string cycle = NumberOrZero(Member(service, "cycle"));
  const std::string unit = NumberOrZero(Member(service, "time_cycle"));
  const double n = StringToFloat64(cycle);
  const double z = StringToFloat64(NumberOrZero(Member(service, "price")));
  const baselib::mysql::TextResult product = baselib::mysql::SingleValue2("SELECT pgid FROM products WHERE id=?", {p.pid});
  const std::string pgid = NumberOrZero(product.value);
  const Owner owner = ReadOwner(q.userId);
  if (const std::string& failed = !product.error.empty() ? product.error : owner.error; !failed.empty()) {
    p.refusal = "-1|" + failed;
    return p;
  }
  const double t = StringToFloat64(ZD::RemainTime(p.etime, UnitName(unit), 3));

  std::string noDiscount = member("noDiscount");
  if (noDiscount.empty()) noDiscount = FindNoDiscount(nlohmann::json::parse(q.productData, nullptr, false));
  double y = StringToFloat64(member("price"));
  const double adjust = StringToFloat64(member("adjustPrice"));

  double charge = 0;
  double newPrice = 0;
  // What the reseller's own group would have paid for the time left; the
  // reseller earns what its customer pays above that, never more.
  double resellerCost = 0;
  bool resold = false;
  std::string label;
  if (!q.couponCode.empty()) {
    const std::string argument =
        "upgrade_" + p.pid + "_" + method + "_" + cycle + "_" + owner.utype + "_" + MoneyText(y);
    const std::string answer =
        Ajax::GetAjax("couponcode", q.userId, false, false, false, "0", q.couponCode, argument, w, r);
    auto [coupon, couponError] = answer.starts_with("0|")
                                     ? baselib::json::Deserialize2(std::string_view(answer).substr(2))
                                     : std::pair<baselib::json::StringMap, std::string>{{}, "refused"};
    if (!couponError.empty()) {
      // A refused coupon is left out without a word: the full price.
      charge = t * y;
      newPrice = z + y * n;
    } else {
      const double d = noDiscount == "1" ? 0 : StringToFloat64(coupon["discount"]);
      double discounted = y;
      if (d >= 1 && y > d) {
        discounted = y - d;
      } else if (d > 0 && d < 1) {
        discounted = d * y;
      }
      if (coupon["type"] == "0") y = discounted;
      charge = t * discounted;
      newPrice = z + y * n;
      label = "[CouponCode:" + q.couponCode + "]" + coupon["remark"];
      if (baselib::common::IsNumber(coupon["id"]) && StringToInt64(coupon["id"]) != 0) {
        p.couponId = coupon["id"];
        p.couponLimit = StringToInt64(coupon["climit"]);
      }
    }
  } else {
    double f = -1;  // below 0: no factor
    // A group read that failed is an error, never the undiscounted price.
    auto failed = [&p](const std::string& error) {
      p.refusal = "-1|" + error;
      return p;
    };
    if (owner.reseller == "0") {
      const UserGroup group = ReadUserGroup(owner.utype);
      if (!group.error.empty()) return failed(group.error);
      f = group.found ? GroupFactor(group.config, pgid, p.ptid) : 1;
      if (f < 1) label = "[" + group.name + ":Account Discount] ";
    } else {
      const baselib::mysql::TextResult read =
          baselib::mysql::SingleValue2("SELECT utype FROM users WHERE id=?", {owner.reseller});
      if (!read.error.empty()) return failed(read.error);
      const std::string& resellerGroup = read.value;
      if (!resellerGroup.empty() && IsNum(resellerGroup)) {
        const UserGroup group = ReadUserGroup(resellerGroup);
        if (!group.error.empty()) return failed(group.error);
        const double fr = group.found ? GroupFactor(group.config, pgid, p.ptid) : 1;
        label = "[Reseller" + owner.reseller + " Channel] ";
        resellerCost = fr * y * t;
        resold = true;
        p.resellerId = owner.reseller;
        if (!owner.sutype.empty() && IsNum(owner.sutype) && owner.sutype != "0") {
          const baselib::mysql::TextResult priceGroup = baselib::mysql::SingleValue2(
              "SELECT value FROM resellers WHERE id=? AND userid=? AND type=4 ORDER BY id LIMIT 1",
              {owner.sutype, owner.reseller});
          if (!priceGroup.error.empty()) return failed(priceGroup.error);
          const std::string gp = GetValue(priceGroup.value, "gp_" + p.ptid);
          f = IsNum(gp) ? StringToFloat64(gp) : 1;
        }
      }
    }
    if (noDiscount == "1") {
      f = 1;
      resold = false;
    }
    if (!(f > 0)) f = 1;
    charge = t * f * y;
    newPrice = z + n * f * y;
  }
  // The margin on the time left; the one-time adjustment is the module's
  // and both the customer and the reseller's group would pay it alike.
  const double credit = resold ? charge - resellerCost : 0;
  charge += adjust;

  // An expired service (T below 0) or a negative adjustment would turn the
  // charge into a payment to the owner; a price that is no finite number is
  // no price either.
  if (!std::isfinite(charge) || !std::isfinite(newPrice) || !std::isfinite(credit) || Cents(charge) < 0 ||
      newPrice < 0) {
    p.refusal = "-1|Payment is incorrect";
    return p;
  }
  p.charge = Cents(charge);
  p.newPrice = Cents(newPrice);
  p.resellerCredit = credit > 0 && !p.resellerId.empty() ? Cents(credit) : 0;
  if (StringToFloat64(owner.balance) < p.charge) {
    p.refusal = "-1|Lack of balance";
    return p;
  }

  std::string remark = "Service[#" + q.serviceId + "] Upgrade." + label;
  if (q.operatorId != q.userId) remark += " OperatorID:" + q.operatorId;
  if (!member("description").empty()) remark += " " + member("description");
  p.remark = baselib::common::CheckRune(remark, 255);
  p.record = std::move(record);
  return p;
}

}  // namespace rService::upgrade
