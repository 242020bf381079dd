// Ordering a service: the checks in their order, the product module's
// acceptance, the price, the booking and the notices.
#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/ntp_sync.h"
#include "web/ZD/settings.h"
#include "web/rModule/action.h"
#include "web/rService/order_holds.h"
#include "web/rService/order_parts.h"

namespace rService {
namespace {

using baselib::common::IsNum;
using baselib::common::StringToFloat64;
using baselib::common::StringToInt64;
using baselib::json::GetValue;
using namespace order;

// The coupon refusal that depends on the amount: the check before the
// module knows only the list price, so it leaves this one to the check on
// the module's quote.
constexpr std::string_view kAmountLimitRefusal = "-1|The coupon code is only use for amount more than|";

// The buyer's account state.
std::string CheckBuyerStatus(const BuyerRow& buyer) {
  // A switch that cannot be read is not "off": the order waits for the database.
  const baselib::mysql::TextResult read = ZD::ReadConfigChecked("access_control");
  if (!read.error.empty()) return "-1|" + read.error;
  const std::string& access = read.value;
  if (GetValue(access, "verification_manual") == "1" && GetValue(access, "verification_order") == "1" &&
      buyer.status == "1") {
    return "-1|Pending verification";
  }
  if (buyer.status == "2") return "-1|No permission to order";
  return "";
}

std::string CheckVerifications(const BuyerRow& buyer, const std::string& sconfig) {
  for (const char* key : {"realname", "order_realname"}) {
    if (GetValue(sconfig, key) == "1" && buyer.certifiStatus != "1") return "-1|Please real name account";
  }
  if (GetValue(sconfig, "order_sms_verified") == "1" && GetValue(buyer.config, "mobile_verified") != "1") {
    return "-1|Please authenticate SMS";
  }
  if (GetValue(sconfig, "order_mail_verified") == "1" && GetValue(buyer.config, "mail_verified") != "1") {
    return "-1|Please authenticate Email";
  }
  return "";
}

}  // namespace

std::string Add(Writer& w, Req& r, StringMap& map, const std::string& agentUserId) {
  const OrderRequest o = ReadOrderRequest(map, agentUserId);
  const int64_t now = baselib::common::Get_timestamp();

  if (const std::string clock = ZD::NtpClockRefusal(); !clock.empty()) return "-1|" + clock;
  const BuyerRow buyer = ReadBuyer(o.buyerId);
  if (!buyer.error.empty()) return "-1|" + buyer.error;
  if (!buyer.exists) return "-1|Invalid user ID";
  const ProductRow product = ReadProduct(o.productId);
  if (!product.error.empty()) return "-1|" + product.error;
  const int64_t stock = product.exists ? StringToInt64(product.stock) : 0;
  if (stock == 0) return "-1|Outstock";
  const PriceRecord price = ReadPriceRecord(product.price);
  if (std::string refused = CheckBuyerStatus(buyer); !refused.empty()) return refused;
  const ListPrice list = LookupListPrice(price, o.cycle, now);
  if (list.cycleError) return "-1|Cycle error";

  const std::string& sconfig = product.sconfig;
  int64_t endTime = list.endTime;
  std::string trialHours = "0";
  if (o.trial) {
    trialHours = NumberOr(GetValue(sconfig, "trial_hours"), "0");
    if (NumberOr(GetValue(sconfig, "allow_trial"), "0") == "0" || !(StringToFloat64(trialHours) > 0)) {
      return "-1|Not allow trial";
    }
    baselib::mysql::TextResult groupConfig = baselib::mysql::SingleValue2(
        "SELECT config FROM usertype WHERE utype=? ORDER BY id LIMIT 1", {buyer.utype});
    if (!groupConfig.error.empty()) return "-1|" + groupConfig.error;
    if (GetValue(groupConfig.value, "allow_trial") != "1") return "-1|Your current user group does not allow trial";
    endTime = now + StringToInt64(trialHours) * 3600;
  }
  if (std::string refused = CheckVerifications(buyer, sconfig); !refused.empty()) return refused;
  const std::string buylimit = NumberOr(GetValue(sconfig, "buylimit"), "0");
  if (buylimit != "0") {
    baselib::mysql::TextResult owned = baselib::mysql::SingleValue2(
        "SELECT COUNT(*) FROM services WHERE userid=? AND pid=?", {o.buyerId, o.productId});
    if (!owned.error.empty()) return "-1|" + owned.error;
    if (StringToFloat64(owned.value) >= StringToFloat64(buylimit)) return "-1|Each customer is limited to|" + buylimit;
  }
  if (IsNum(o.timeCycle) && o.timeCycle != price.timeCycle) return "-1|周期单位不支持";

  const Buyer priceBuyer{o.buyerId, buyer.utype, buyer.reseller, buyer.sutype};
  PriceInput in;
  in.productId = o.productId;
  in.pgid = product.pgid;
  in.ptid = product.ptid;
  in.sconfig = sconfig;
  in.method = price.method;
  in.cycle = o.cycle;
  in.couponCode = o.couponCode;
  in.trial = o.trial;
  in.listPrice = list.price;
  // Both prices (before the module and on its quote) from one read of a group.
  std::map<std::string, UserGroup> groups;
  in.groups = &groups;
  const double balance = StringToFloat64(buyer.balance);
  const bool resold = product.isagentpd == "1";
  const StringMap moduleMap = OrderModuleMap(r, o, buyer, product, price, list);

  // Nothing is ordered from the module (or the upstream panel) before the
  // price, the balance and the limits have passed.
  PriceResult checked;
  if (resold) {
    StringMap quoteMap = moduleMap;
    std::string quote = rModule::Action(w, r, "getModuleResponse2", quoteMap);
    if (quote.empty() || quote.starts_with("-1|")) return "-1|API上级模块返回错误：" + quote;
    if (!list.found) return "-1|Invalid payment cycle";
    PriceInput quoted = in;
    quoted.quote = DecodeModuleReply(quote);
    quoted.centsErrorPrefix = "-1|转换套餐价格浮点数错误2：";
    checked = ApplyPriceRule(priceBuyer, quoted, w, r);
    if (!checked.refusal.empty()) return checked.refusal;
    if (!o.free && balance < checked.charge) return "-1|[" + o.agent + "] Lack of balance";
  } else {
    if (!list.found) return "-1|Invalid payment cycle";
    PriceInput listOnly = in;
    listOnly.quote = {{"price", "0"}, {"upgradePrice", "0"}};
    checked = ApplyPriceRule(priceBuyer, listOnly, w, r);
    if (!checked.refusal.empty() && !checked.refusal.starts_with(kAmountLimitRefusal)) return checked.refusal;
    if (checked.refusal.empty() && !o.free && balance < checked.charge) return LackOfBalance(o.agent);
  }
  OrderHolds holds;
  if (std::string used = HoldOrderLimits(o, stock >= 1, buylimit, checked, holds); !used.empty()) return used;

  // The module may make an instance for this order from here on: a record
  // says so until the booking claims it, so that the instance is taken
  // back (here, or by the status task) exactly when no booking was written,
  // and one whose answer was lost is not forgotten.
  const UnsureOrder unsure = MarkOrderUnsure(o, product, resold);
  if (!unsure.error.empty()) return "-1|" + unsure.error;
  StringMap orderMap = moduleMap;
  orderMap["orderID"] = unsure.token;
  const std::string replyText = rModule::Action(w, r, "getModuleResponse", orderMap);
  if (replyText.starts_with("-1|") || replyText.empty()) {
    EndUnansweredOrder(unsure, o, replyText);
    return replyText.empty() ? "-1|The product module gave no answer" : replyText;
  }
  const StringMap reply = DecodeModuleReply(replyText);
  auto takeBack = [&](const std::string& why) {
    TakeBackUnlessBooked(w, r, unsure, o, product, reply, replyText, resold, why);
    return why;
  };
  if (std::string e = NoteOrderAnswer(unsure, o, product, resold, replyText); !e.empty()) {
    TakeBackUnnoted(w, r, unsure, o, product, reply, replyText, resold, "-1|" + e);
    return "-1|" + e;
  }

  in.quote = reply;
  PriceResult charge = ApplyPriceRule(priceBuyer, in, w, r);
  if (!charge.refusal.empty()) return takeBack(charge.refusal);
  if (!o.free && balance < charge.charge) return takeBack(LackOfBalance(o.agent));

  Booking b;
  b.request = o;
  b.product = product;
  b.price = price;
  b.charge = charge;
  b.moduleReply = replyText;
  b.reply = reply;
  const std::string status = GetValue(sconfig, "servicestatus");
  b.serviceStatus = status == "-2" ? "-2" : "-1";
  b.serviceName = baselib::common::CheckRune(Member(reply, "serviceName"), 255);
  b.orderText = baselib::common::CheckRune("Create " + product.ptName + " Service[#$serviceID]: " + charge.label +
                                               (o.trial ? ", " + trialHours + " hours trial" : ""),
                                           255);
  b.trialHours = trialHours;
  b.buyerName = buyer.username;
  b.buyerEmail = buyer.email;
  b.buyerPhone = buyer.phone;
  b.now = now;
  b.endTime = endTime;
  b.stockLimited = stock >= 1;
  b.buylimit = buylimit;
  if (!charge.couponId.empty()) {
    baselib::mysql::TextResult coupon =
        baselib::mysql::SingleValue2("SELECT config FROM coupons WHERE id=?", {charge.couponId});
    if (!coupon.error.empty()) return takeBack("-1|" + coupon.error);
    b.couponPerUser = NumberOr(GetValue(coupon.value, "limit_per_user"), "-1");
  }
  b.openRecordId = unsure.id;
  BookingResult booked = Book(b);
  if (booked.databaseFailed) {
    // The commit may have been lost with the connection: the record tells
    // whether the booking was written.
    if (!WasBooked(w, r, unsure, o, product, reply, replyText, resold)) return booked.refusal;
  } else if (!booked.refusal.empty()) {
    return takeBack(booked.refusal);
  }

  QueueOrderNotices(w, r, b, booked.serviceId);
  if (o.agent == "0") return "0|" + booked.serviceId;
  StringMap answer = reply;
  answer["asid"] = booked.serviceId;
  return baselib::json::Serialize(answer).bytes;
}

}  // namespace rService
