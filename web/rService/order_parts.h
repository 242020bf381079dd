#pragma once
// The pieces of ordering a service (inside the package): what the order
// reads, the module's map, the booking and the notices.
#include <cstdint>
#include <string>

#include "web/rService/price_rule.h"
#include "web/rService/rservice.h"

namespace rService::order {

// The request map's keys after their tests.
struct OrderRequest {
  std::string agent = "0";  // the calling agent's user id; "0" for a local call
  std::string buyerId = "0";
  std::string productId = "0";
  std::string cycle = "0";
  std::string couponCode;
  std::string operatorId;
  std::string timeCycle;
  bool trial = false;
  bool free = false;
};
OrderRequest ReadOrderRequest(const StringMap& map, const std::string& agentUserId);

// The value of key in a map, "" when absent.
inline std::string Member(const StringMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// A row read for the order; error is the read's failure (then exists is
// false and means nothing about the data).
struct BuyerRow {
  std::string error;
  bool exists = false;
  std::string username, email, balance = "0", utype = "0", reseller = "0", sutype = "0", status = "0";
  std::string config, phone, certifiStatus;
};
BuyerRow ReadBuyer(const std::string& id);

struct ProductRow {
  std::string error;
  bool exists = false;
  std::string pgid, name, stock = "0", price, config, upgrade, module, isagentpd, agentpd, sconfig;
  std::string ptid = "0";
  std::string ptName;
};
ProductRow ReadProduct(const std::string& id);

// The product module's map for "order_service": the request's posted form
// (without the keys the order and the bridge set) and the order's keys.
StringMap OrderModuleMap(const Req& r, const OrderRequest& o, const BuyerRow& buyer, const ProductRow& product,
                         const PriceRecord& price, const ListPrice& list);

// Everything the booking writes.
struct Booking {
  OrderRequest request;
  ProductRow product;
  PriceRecord price;
  PriceResult charge;
  std::string moduleReply;  // stored as the service's config
  StringMap reply;          // the decoded order reply
  std::string serviceStatus;  // "-1" or "-2"
  std::string serviceName;
  std::string orderText;    // with "[#$serviceID]" still in it
  std::string trialHours = "0";
  std::string buyerName;
  std::string buyerEmail;
  std::string buyerPhone;
  int64_t now = 0;
  int64_t endTime = 0;
  bool stockLimited = false;    // the stock read was 1 or more
  std::string buylimit = "0";   // services of this product one buyer may have
  std::string couponPerUser = "-1";  // the coupon's per-user limit
};

struct BookingResult {
  std::string refusal;  // a "-1|" text; nothing was written
  std::string serviceId;
};
// One transaction: the charge, the service, the money rows, the counters,
// the trial record and the coupon use; all or nothing.
BookingResult Book(const Booking& b);

// The order notices (tickets, mails, SMS). A failure is logged: the order
// is booked by then.
void QueueOrderNotices(Writer& w, Req& r, const Booking& b, const std::string& serviceId);

// "Lack of balance" as the caller sees it.
std::string LackOfBalance(const std::string& agent);

}  // namespace rService::order
