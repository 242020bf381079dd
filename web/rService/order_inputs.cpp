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

// Text that IsNumber rejects becomes "0", so the ids and the cycle of an order are numeric text
// from here on.
std::string DigitsOr0(const std::string& text) { return IsNumber(text) ? text : "0"; }

// Keys that only the order and the bridge set: a client's form field of the
// same name must never reach the module in their place.
bool ReservedKey(const std::string& key) {
  static constexpr std::array<std::string_view, 6> kExact = {"isReseller", "operatorID", "userid",
                                                             "noprice",    "localIsAdmin", "sign"};
  // The whole name is compared, with case: "noprice" is held back here, while "noprice2" passes
  // this loop.
  for (std::string_view k : kExact) {
    if (key == k) return true;
  }
  // These two families are held back by prefix, so a new key beginning with either needs no entry
  // in the list above.
  return key.starts_with("zerdak_") || key.starts_with("agent_");
}

}  // namespace

OrderRequest ReadOrderRequest(const StringMap& map, const std::string& agentUserId) {
  OrderRequest o;
  // The value is tested as well as the form: text such as "00" differs from "0" and would
  // otherwise count as an agent below.
  if (IsNumber(agentUserId) && baselib::common::StringToInt64(agentUserId) != 0) o.agent = agentUserId;
  // An agent always buys for itself: with agent "7" and a userid field of "9" the buyer is "7".
  // The field counts only without an agent.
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

// exists stays false unless exactly one row came back. The error is copied before that test, so a
// failed read can be told from an unknown user.
BuyerRow ReadBuyer(const std::string& id) {
  BuyerRow b;
  const baselib::mysql::Table t = ReadUserDataRow(id);
  b.error = t.error;
  if (t.rows.size() != 1) return b;
  // Columns are found by name, so their order in the row does not matter. NULL and a column that
  // is not there both read as empty text.
  auto column = [&t](std::string_view name) {
    for (size_t i = 0; i < t.columns.size(); ++i) {
      if (t.columns[i] == name) return t.rows.front()[i].value_or("");
    }
    return std::string();
  };
  b.exists = true;
  b.username = column("username");
  b.email = column("email");
  b.balance = column("balance");
  b.utype = column("utype");
  b.reseller = column("reseller");
  b.sutype = column("sutype");
  b.status = column("status");
  b.config = column("config");
  b.phone = column("phone");
  b.certifiStatus = column("certifi_status");
  b.userData = baselib::json::TableToJson(t);
  return b;
}

// The product with its group's type and the type's name, in one read.
ProductRow ReadProduct(const std::string& id) {
  ProductRow p;
  // The left joins keep a product whose group or type row is gone: it comes back with ptid 0 and
  // an empty type name, where inner joins would make it look nonexistent.
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT p.pgid, p.name, p.stock, p.price, p.config, p.upgrade, p.module, p.isagentpd, p.agentpd, p.sconfig, "
      "IFNULL(g.ptid, 0) AS ptid, IFNULL(t.name, '') AS ptname FROM products p "
      "LEFT JOIN productgroup g ON g.id = p.pgid LEFT JOIN producttype t ON t.id = IFNULL(g.ptid, 0) WHERE p.id=?",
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
  p.ptid = baselib::common::IsNum(row["ptid"]) ? row["ptid"] : "0";
  p.ptName = row["ptname"];
  return p;
}

StringMap OrderModuleMap(const Req& r, const OrderRequest& o, const BuyerRow& buyer, const ProductRow& product,
                         const PriceRecord& price, const ListPrice& list) {
  StringMap m;
  // The form goes in first, and the order's own values are assigned over it below. Set before this
  // loop, a value such as productID could be replaced by a form field of that name.
  for (const auto& [name, values] : r.postForm) {
    if (values.empty() || ReservedKey(name)) continue;
    std::string joined;
    // A field sent several times becomes one text: "a" and "b" give "a,b".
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
  // "-1" marks a list price that was not found, which a price of zero must not be confused with.
  m["basePrice"] = list.found ? MoneyText(list.price) : "-1";
  m["productName"] = product.name;
  m["productConfig"] = product.config;
  m["productUpgrade"] = product.upgrade;
  m["userData"] = buyer.userData;
  m["serviceName"] = baselib::json::GetValue(product.config, "serviceName");
  m["trial"] = o.trial ? "true" : "false";
  m["noprice"] = "0";
  return m;
}

// An agent's refusal carries its id, as in "-1|[7] Lack of balance". Book gives this text when its
// conditional charge matches no row.
std::string LackOfBalance(const std::string& agent) {
  return agent == "0" ? "-1|Lack of balance" : "-1|[" + agent + "] Lack of balance";
}

}  // namespace rService::order
