// What an order reads: the request map, the buyer, the product, and the map
// the product module gets.
#include <array>
#include <string_view>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rService/order_parts.h"
#include "web/rService/service_rows.h"

namespace rService::order {
namespace {

using baselib::common::IsNumber;

std::string DigitsOr0(const std::string& text) { return IsNumber(text) ? text : "0"; }

// Keys that only the order and the bridge set: a client's form field of the
// same name must never reach the module in their place.
bool ReservedKey(const std::string& key) {
  static constexpr std::array<std::string_view, 6> kExact = {"isReseller", "operatorID", "userid",
                                                             "noprice",    "localIsAdmin", "sign"};
  for (std::string_view k : kExact) {
    if (key == k) return true;
  }
  return key.starts_with("zerdak_") || key.starts_with("agent_");
}

}  // namespace

OrderRequest ReadOrderRequest(const StringMap& map, const std::string& agentUserId) {
  OrderRequest o;
  if (IsNumber(agentUserId) && baselib::common::StringToInt64(agentUserId) != 0) o.agent = agentUserId;
  o.buyerId = o.agent != "0" ? o.agent : DigitsOr0(Member(map, "userid"));
  o.productId = DigitsOr0(Member(map, "pid"));
  o.cycle = DigitsOr0(Member(map, "cycle"));
  o.couponCode = baselib::common::ConvertString(Member(map, "couponcode"));
  o.operatorId = baselib::common::ConvertString(Member(map, "operatorID"));
  o.timeCycle = baselib::common::ConvertString(Member(map, "timeCycle"));
  o.trial = Member(map, "trial") == "true";
  // Free only when an administrator orders on this panel: never for an agent.
  o.free = Member(map, "noprice") == "1" && Member(map, "localIsAdmin") == "true" && o.agent == "0";
  return o;
}

BuyerRow ReadBuyer(const std::string& id) {
  BuyerRow b;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT username, email, balance, utype, reseller, sutype, status, config, phone, certifi_status FROM users "
      "WHERE id=?",
      {id});
  b.error = rs.error;
  if (rs.rows.size() != 1) return b;
  auto& row = rs.rows.front();
  b.exists = true;
  b.username = row["username"];
  b.email = row["email"];
  b.balance = row["balance"];
  b.utype = row["utype"];
  b.reseller = row["reseller"];
  b.sutype = row["sutype"];
  b.status = row["status"];
  b.config = row["config"];
  b.phone = row["phone"];
  b.certifiStatus = row["certifi_status"];
  return b;
}

ProductRow ReadProduct(const std::string& id) {
  ProductRow p;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT pgid, name, stock, price, config, upgrade, module, isagentpd, agentpd, sconfig FROM products WHERE id=?",
      {id});
  p.error = rs.error;
  if (rs.rows.size() != 1) return p;
  auto& row = rs.rows.front();
  p.exists = true;
  p.pgid = row["pgid"];
  p.name = row["name"];
  p.stock = row["stock"];
  p.price = row["price"];
  p.config = row["config"];
  p.upgrade = row["upgrade"];
  p.module = row["module"];
  p.isagentpd = row["isagentpd"];
  p.agentpd = row["agentpd"];
  p.sconfig = row["sconfig"];
  baselib::mysql::TextResult ptid = baselib::mysql::SingleValue2("SELECT ptid FROM productgroup WHERE id=?", {p.pgid});
  p.ptid = baselib::common::IsNum(ptid.value) ? ptid.value : "0";
  baselib::mysql::TextResult ptName = baselib::mysql::SingleValue2("SELECT name FROM producttype WHERE id=?", {p.ptid});
  p.ptName = ptName.value;
  p.error = !ptid.error.empty() ? ptid.error : ptName.error;
  return p;
}

StringMap OrderModuleMap(const Req& r, const OrderRequest& o, const BuyerRow&, const ProductRow& product,
                         const PriceRecord& price, const ListPrice& list) {
  StringMap m;
  for (const auto& [name, values] : r.postForm) {
    if (values.empty() || ReservedKey(name)) continue;
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) joined += (i ? "," : "") + values[i];
    m[name] = joined;
  }
  m["action"] = "order_service";
  m["moduleID"] = product.module;
  m["isagentpd"] = product.isagentpd;
  m["agentpd"] = product.agentpd;
  m["userID"] = o.buyerId;
  m["productID"] = o.productId;
  m["billingMethod"] = price.method;
  m["billingCycle"] = o.cycle;
  m["timeCycle"] = price.timeCycle;
  m["basePrice"] = list.found ? MoneyText(list.price) : "-1";
  m["productName"] = product.name;
  m["productConfig"] = product.config;
  m["productUpgrade"] = product.upgrade;
  m["userData"] = UserDataJson(o.buyerId);
  m["serviceName"] = baselib::json::GetValue(product.config, "serviceName");
  m["trial"] = o.trial ? "true" : "false";
  m["noprice"] = "0";
  return m;
}

std::string LackOfBalance(const std::string& agent) {
  return agent == "0" ? "-1|Lack of balance" : "-1|[" + agent + "] Lack of balance";
}

}  // namespace rService::order
