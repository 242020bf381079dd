// Renewing a service: who may renew, the product's requirements, the
// module's quote, the amount, the booking and the report to the module.
//
// One renewal of a service runs at a time: the service is claimed for the
// whole run, and the booking extends it only from the end time this run
// read. So concurrent renewals of one service charge and extend once each,
// or are refused; never charged twice for one extension.
#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"
#include "web/ZD/claims.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/action.h"
#include "web/rService/price_rule.h"
#include "web/rService/renew_parts.h"

namespace rService {
namespace {

using baselib::common::IsNum;
using baselib::common::IsNumber;
using baselib::common::StringToFloat64;
using baselib::common::StringToInt64;
using baselib::json::GetValue;
using baselib::mysql::Row;
using namespace renew;

// How long a finished renewal keeps a repeat of it (a second click) out.
constexpr long long kRepeatMarkSeconds = 2;
// Longer renewals than this are no real product and would overflow the clock.
constexpr int64_t kMaxCycle = 100000;

std::string Col(const Row& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

bool MayRenew(Writer& w, Req& r, const RenewRequest& q, const Owner& owner, const std::string& ownerId) {
  if (q.isAdmin) return ZD::CheckAdmin(w, r, "myservice", q.actingUser);
  if (ownerId == q.actingUser) return true;
  return q.isReseller && owner.reseller == q.actingUser;
}

std::string CheckVerifications(const Owner& owner, const std::string& sconfig) {
  if (sconfig.empty()) return "";
  if (GetValue(sconfig, "renew_realname") == "1" && owner.certifiStatus != "1") return "-1|Please real name account";
  if (GetValue(sconfig, "renew_sms_verified") == "1" && GetValue(owner.config, "mobile_verified") != "1") {
    return "-1|Please authenticate SMS";
  }
  if (GetValue(sconfig, "renew_mail_verified") == "1" && GetValue(owner.config, "mail_verified") != "1") {
    return "-1|Please authenticate Email";
  }
  return "";
}

// The list price of the requested cycle: the first position whose price is
// a number above 0 and whose cycle is the requested one.
bool ListPriceOf(const StringMap& record, const std::string& cycle, double& price) {
  auto member = [&record](const char* key) {
    auto it = record.find(key);
    return it == record.end() ? std::string() : it->second;
  };
  std::vector<std::string> cycles = baselib::common::SplitText(member("cycle"), ',');
  std::vector<std::string> prices = baselib::common::SplitText(member("price"), ',');
  for (size_t i = 0; i < cycles.size() && i < prices.size(); ++i) {
    if (cycles[i] != cycle || !IsNum(prices[i]) || !(StringToFloat64(prices[i]) > 0)) continue;
    price = StringToFloat64(prices[i]);
    return true;
  }
  return false;
}

// The upstream panel has renewed (and charged this panel for) a resold
// service whose renewal is then refused here: the upstream renewal stays,
// so the operator must hear of it to settle it by hand.
void NoteUpstreamRenewalLeft(const std::string& ownerId, const Row& service, const std::string& cycle,
                             const std::string& why) {
  const std::string remark = baselib::common::CheckRune(
      "Renewal of service [" + Col(service, "id") + "] refused after the upstream panel renewed upstream service [" +
          Col(service, "asid") + "] by " + cycle + " period(s) (" + why + "); the upstream renewal stands",
      255);
  baselib::common::Log("renewal for user ", ownerId, ": ", remark);
  const std::string logged = baselib::mysql::ExecuteSql(
      "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, ?, 1, 0, ?, -1, ?)",
      {ownerId, Col(service, "id"), remark, baselib::common::ConverSqlTime()});
  if (!logged.empty()) baselib::common::Log("upstream renewal note not recorded: ", logged);
}

}  // namespace

std::string Renew(Writer& w, Req& r, StringMap& map, const std::string& agentUserId) {
  const RenewRequest q = ReadRenewRequest(map, agentUserId);
  const bool agentCall = q.agent != "0";

  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, pid, ptid, ssid, ssname, ssip, ssips, asid, price, mothod, cycle, time_cycle, etime, status, "
      "config, name FROM services WHERE id=?",
      {q.serviceId});
  if (!rs.error.empty()) return "-1|" + rs.error;
  if (rs.rows.size() != 1) return "-1|Service not found";
  const Row service = rs.rows.front();
  const std::string ownerId = Col(service, "userid");
  const Owner owner = ReadOwner(ownerId);
  if (!owner.error.empty()) return "-1|" + owner.error;
  if (!MayRenew(w, r, q, owner, ownerId)) return "-1|Service not found";
  if (Col(service, "mothod") != "1") return "-1|Service does not support renewals";

  const ProductModuleFields product = ReadProductModuleFields(Col(service, "pid"));
  StringMap priceRecord;
  if (product.exists) {
    auto [record, error] = baselib::json::Deserialize2(product.price);
    if (!error.empty()) return "-1|Deserialize products:" + error;
    priceRecord = record;
  }
  const bool sameCycle = q.cycle == Col(service, "cycle");
  std::string unit = sameCycle ? Col(service, "time_cycle") : GetValue(product.sconfig, "time_cycle");
  if (!IsNum(unit)) unit = "0";
  double listPrice = 0;
  const bool offered = ListPriceOf(priceRecord, q.cycle, listPrice);
  if (std::string refused = CheckVerifications(owner, product.sconfig); !refused.empty()) return refused;

  // One renewal of this service at a time, held to the end of this run;
  // and a repeat within a moment of the last one is taken for a second click.
  ZD::CacheFlag claim = ZD::ClaimCacheFlag("renew_run_" + q.serviceId);
  const std::string repeatKey = "renew_temp_" + q.serviceId;
  if (!claim || !ZD::Cache0(repeatKey).empty()) return BusyReply(q.serviceId);
  ZD::AddCacheTimeout(repeatKey, "ok", kRepeatMarkSeconds);

  const std::string storedEnd = Col(service, "etime");
  const int64_t n = StringToInt64(q.cycle);
  const int64_t newEnd = n >= 1 && n <= kMaxCycle ? RenewedEnd(StringToInt64(storedEnd), unit, n) : 0;

  rModule::ModuleMap quoteMap = {
      {"action", "renew_service"},       {"userID", ownerId},
      {"serviceID", q.serviceId},        {"ssid", Col(service, "ssid")},
      {"ssname", Col(service, "ssname")}, {"asid", Col(service, "asid")},
      {"basePrice", offered ? MoneyText(listPrice) : "0"},
      {"serviceConfig", Col(service, "config")},
      {"billingMethod", "1"},            {"billingCycle", q.cycle},
      {"timeCycle", unit},               {"productID", Col(service, "pid")},
      {"isagentpd", product.isagentpd},  {"agentpd", product.agentpd},
      {"productConfig", product.config}, {"productUpgrade", product.upgrade},
      {"userData", UserDataJson(ownerId)}, {"serviceStatus", Col(service, "status")}};

  AmountInput in;
  in.sameCycle = sameCycle;
  in.cycleOffered = offered;
  in.listPrice = listPrice;
  in.storedPrice = StringToFloat64(Col(service, "price"));
  in.productId = Col(service, "pid");
  in.pgid = product.pgid;
  in.ptid = Col(service, "ptid");
  in.sconfig = product.sconfig;
  in.method = Col(service, "mothod");
  in.cycle = q.cycle;
  in.couponCode = q.couponCode;

  // The end must move on: a cycle of 0 or one past any real date would
  // charge for nothing or move the end back.
  auto checkEnd = [&]() -> std::string {
    return newEnd > StringToInt64(storedEnd) ? "" : "-1|Invalid payment cycle";
  };

  std::string quote;
  Amounts amounts;
  if (product.isagentpd == "1") {
    rModule::ModuleMap own = quoteMap;
    std::string ownQuote = rModule::Action(w, r, "getModuleResponse2", own);
    if (ownQuote.starts_with("-1|")) return "-1|API上级续费模块返回错误：" + ownQuote;
    in.quote = ownQuote;
    Amounts checked = WorkOutAmounts(in, owner, q.agent, w, r);
    if (!checked.refusal.empty()) return checked.refusal;
    if (std::string bad = checkEnd(); !bad.empty()) return bad;
    rModule::ModuleMap upstream = quoteMap;
    quote = rModule::Action(w, r, "getModuleResponse", upstream);
    if (quote.starts_with("-1|")) return quote;
  } else {
    rModule::ModuleMap asked = quoteMap;
    quote = rModule::Action(w, r, "getModuleResponse", asked);
    if (quote.starts_with("-1|")) return quote;
  }
  // From here on a resold service has been renewed upstream: a refusal
  // leaves that renewal in place and is written down for the operator.
  auto refuse = [&](const std::string& why) {
    if (product.isagentpd == "1") NoteUpstreamRenewalLeft(ownerId, service, q.cycle, why);
    return why;
  };
  in.quote = quote;
  amounts = WorkOutAmounts(in, owner, q.agent, w, r);
  if (!amounts.refusal.empty()) return refuse(amounts.refusal);
  if (std::string bad = checkEnd(); !bad.empty()) return refuse(bad);

  const std::string status = Col(service, "status");
  const bool lapsed = status == "3" || status == "4";
  Notices notices = RenewalNotices(w, r, owner, service, product.ptEName, newEnd);
  if (!notices.refusal.empty()) return refuse(notices.refusal);

  Booking b;
  b.request = q;
  b.owner = owner;
  b.pid = Col(service, "pid");
  b.ptid = Col(service, "ptid");
  b.storedEnd = storedEnd;
  b.newEnd = newEnd;
  b.newStatus = lapsed && newEnd > baselib::common::Get_timestamp() ? "0" : status;
  b.unit = unit;
  b.remark = baselib::common::CheckRune("Service[#" + q.serviceId + "] Renewal." + amounts.label, 255);
  b.amounts = amounts;
  b.notices = std::move(notices.rows);
  if (std::string refused = Book(b); !refused.empty()) return refuse(refused);

  // Booked: from here on the renewal stands. A report the module refuses
  // stays owed and is sent again by the status task.
  SendRenewReport(w, r, q.serviceId, ownerId, q.cycle, unit);
  return agentCall ? quote : "0";
}

namespace renew {

RenewRequest ReadRenewRequest(const StringMap& map, const std::string& agentUserId) {
  auto member = [&map](const char* key) {
    auto it = map.find(key);
    return it == map.end() ? std::string() : it->second;
  };
  RenewRequest q;
  if (IsNumber(agentUserId) && StringToInt64(agentUserId) != 0) q.agent = agentUserId;
  q.serviceId = IsNumber(member("serviceid")) ? member("serviceid") : "0";
  q.cycle = IsNumber(member("cycle")) ? member("cycle") : "1";
  q.couponCode = baselib::common::ConvertString(member("couponcode"));
  if (q.agent != "0") {
    // An agent renews its own services and, when it asks as a reseller,
    // those of its own customers (whose reseller it is); the form it posts
    // never makes it an administrator.
    q.actingUser = q.agent;
    q.isReseller = member("isReseller") == "true";
  } else {
    q.actingUser = IsNumber(member("userid")) ? member("userid") : "0";
    q.isAdmin = member("isAdmin") == "true";
    q.isReseller = member("isReseller") == "true";
  }
  return q;
}

Owner ReadOwner(const std::string& id) {
  Owner o;
  o.id = id;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT balance, utype, reseller, sutype, username, name, email, vcount, total, phone, config, certifi_status "
      "FROM users WHERE id=?",
      {id});
  o.error = rs.error;
  if (rs.rows.size() != 1) return o;
  Row& row = rs.rows.front();
  o.exists = true;
  o.balance = row["balance"];
  o.utype = row["utype"];
  o.reseller = row["reseller"];
  o.sutype = row["sutype"];
  o.username = row["username"];
  o.name = row["name"];
  o.email = row["email"];
  o.vcount = row["vcount"];
  o.total = row["total"];
  o.phone = row["phone"];
  o.config = row["config"];
  o.certifiStatus = row["certifi_status"];
  return o;
}

std::string LackOfBalance(const std::string& agent) {
  return agent == "0" ? "-1|Lack of balance" : "-1|[" + agent + "] Lack of balance";
}

std::string BusyReply(const std::string& serviceId) {
  return "-1|正在续费上个任务#" + serviceId + "，请等待几秒执行完毕后续费！";
}

}  // namespace renew
}  // namespace rService
