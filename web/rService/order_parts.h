#pragma once
// The pieces of ordering a service (inside the package): what the order
// reads, the module's map, the booking and the notices.
#include <cstdint>
#include <string>

#include "baselib/mysql/mysql.h"
#include "web/ZD/claims.h"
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

// The module's JSON reply as a map; empty when it is none.
StringMap DecodeModuleReply(const std::string& reply);

// A row read for the order; error is the read's failure (then exists is
// false and means nothing about the data).
struct BuyerRow {
  std::string error;
  bool exists = false;
  std::string username, email, balance = "0", utype = "0", reseller = "0", sutype = "0", status = "0";
  std::string config, phone, certifiStatus;
  std::string userData;  // the row as the module's userData (UserDataJson)
};
// One read of the buyer's row gives both the columns and the userData.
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
  std::string openRecordId;  // the order's unsure record, claimed by the booking
};

struct BookingResult {
  std::string refusal;  // a "-1|" text; nothing was written, unless databaseFailed
  std::string serviceId;  // the service the last run inserted (when written)
  // The database failed (the refusal is its stable text): after a lost
  // connection at commit the booking may have been written.
  bool databaseFailed = false;
};
// One transaction: the charge, the service, the money rows, the counters,
// the trial record and the coupon use, and the claim of the order's unsure
// record; all or nothing.
BookingResult Book(const Booking& b);

// An order's record (open::kOrderUnsure), written before the module is
// asked and claimed by the booking. While the request lives it holds the
// record's claim flag, so the status task leaves it alone.
struct UnsureOrder {
  std::string id;     // the record's row id; "" when it could not be written
  std::string error;  // why not (the database's text)
  std::string token;  // the order's key, sent to the module as orderID
  ZD::CacheFlag claim;
};
UnsureOrder MarkOrderUnsure(const OrderRequest& o, const ProductRow& product, bool resold);

// The module answered the order with an instance: the record keeps the
// answer (so the instance can be taken back). "" or the database's error.
std::string NoteOrderAnswer(const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product, bool resold,
                            const std::string& replyText);

// The module refused the order (the record ends) or its answer was lost
// (rModule::OutcomeUnknown: the record stays for the status task, which
// tells the operator).
void EndUnansweredOrder(const UnsureOrder& unsure, const OrderRequest& o, const std::string& replyText);

// The module accepted an order that is then refused: takes the instance
// back (no unpaid service keeps running) once the record is claimed, or at
// once when there is none; a record that cannot be claimed now is left to
// the status task. The operator is told in the operation log.
void TakeBackUnlessBooked(Writer& w, Req& r, const UnsureOrder& unsure, const OrderRequest& o,
                          const ProductRow& product, const StringMap& reply, const std::string& replyText, bool resold,
                          const std::string& why);

// The module's answer could not be kept on the record (the database
// failed) and nothing was booked: the instance is taken back at once, as
// the record cannot tell the status task which it is.
void TakeBackUnnoted(Writer& w, Req& r, const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product,
                     const StringMap& reply, const std::string& replyText, bool resold, const std::string& why);

// After the booking failed on the database: true when it was written all
// the same (its claim of the record committed). Otherwise the instance is
// taken back, or, when the database cannot tell yet, left to the status task.
bool WasBooked(Writer& w, Req& r, const UnsureOrder& unsure, const OrderRequest& o, const ProductRow& product,
               const StringMap& reply, const std::string& replyText, bool resold);

// The status task's settling of an unsure record (a row of userfield):
// the booking was not written, so the instance is taken back; a record
// whose module answer was never learnt is told to the operator (the log
// and the operation log) and ends. "" when settled or still in the hands
// of its request.
std::string SettleUnsureOrder(Writer& w, Req& r, const baselib::mysql::Row& row);

// The order notices (tickets, mails, SMS). A failure is logged: the order
// is booked by then.
void QueueOrderNotices(Writer& w, Req& r, const Booking& b, const std::string& serviceId);

// "Lack of balance" as the caller sees it.
std::string LackOfBalance(const std::string& agent);

}  // namespace rService::order
