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
#include "web/rService/open_records.h"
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

// An administrator's rights that cannot be read refuse with the database's
// error.
ZD::AdminRight MayRenew(Writer& w, Req& r, const RenewRequest& q, const Owner& owner, const std::string& ownerId) {
  if (q.isAdmin) return ZD::CheckAdminRight(w, r, "myservice", q.actingUser);
  if (ownerId == q.actingUser) return {true, ""};
  return {q.isReseller && owner.reseller == q.actingUser, ""};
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

Prepared& Refused(Prepared& p, std::string text) {
  p.refusal = std::move(text);
  return p;
}

rModule::ModuleMap QuoteMap(const RenewRequest& q, const Prepared& p) {
  const Row& service = p.service;
  return {{"action", "renew_service"},       {"userID", Col(service, "userid")},
          {"serviceID", q.serviceId},        {"ssid", Col(service, "ssid")},
          {"ssname", Col(service, "ssname")}, {"asid", Col(service, "asid")},
          {"basePrice", p.in.cycleOffered ? MoneyText(p.in.listPrice) : "0"},
          {"serviceConfig", Col(service, "config")},
          {"billingMethod", "1"},            {"billingCycle", q.cycle},
          {"timeCycle", p.unit},             {"productID", Col(service, "pid")},
          {"isagentpd", p.product.isagentpd}, {"agentpd", p.product.agentpd},
          {"productConfig", p.product.config}, {"productUpgrade", p.product.upgrade},
          {"userData", UserDataJson(Col(service, "userid"))}, {"serviceStatus", Col(service, "status")}};
}

// A resold renewal's open record as it is written before the upstream
// panel is asked: the request, and once the upstream has renewed, its quote.
nlohmann::json RenewalRecordValue(const RenewRequest& q, bool upstreamDone, const std::string& quote) {
  return {{"request",
           {{"agent", q.agent},
            {"serviceId", q.serviceId},
            {"cycle", q.cycle},
            {"couponCode", q.couponCode},
            {"actingUser", q.actingUser},
            {"isAdmin", q.isAdmin ? "1" : "0"},
            {"isReseller", q.isReseller ? "1" : "0"}}},
          {"upstreamDone", upstreamDone ? "1" : "0"},
          {"quote", quote}};
}

// Ends a record whose renewal will not be booked by this request; a record
// that cannot be ended now is left to the status task.
void DropRecord(const std::string& id, const std::string& serviceId, const std::string& why) {
  if (id.empty()) return;
  if (std::string e = open::Claim(id); !e.empty() && e != open::kSettled) {
    baselib::common::Log("renewal of service ", serviceId, " ", why, "; its open record is left: ", e);
  }
}

// True when the record is gone: the booking that claimed it was written.
bool RecordGone(const std::string& id) {
  // A locking read: it waits for a commit the server may still be applying.
  auto found = baselib::mysql::ExecuteSqlRs("SELECT id FROM userfield WHERE id=? AND type=? FOR UPDATE",
                                            {id, kHeldUpgradeType});
  return found.error.empty() && found.rows.empty();
}

}  // namespace

std::string Renew(Writer& w, Req& r, StringMap& map, const std::string& agentUserId) {
  const RenewRequest q = ReadRenewRequest(map, agentUserId);
  const bool agentCall = q.agent != "0";
  const Prepared p = Prepare(w, r, q, true);
  if (!p.refusal.empty()) return p.refusal;
  const Row& service = p.service;
  const std::string ownerId = Col(service, "userid");
  const bool resold = p.product.isagentpd == "1";

  // One renewal of this service at a time, held to the end of this run;
  // and a repeat within a moment of the last one is taken for a second click.
  ZD::CacheFlag claim = ZD::ClaimCacheFlag(RunClaimKey(q.serviceId));
  const std::string repeatKey = "renew_temp_" + q.serviceId;
  if (!claim || !ZD::Cache0(repeatKey).empty()) return BusyReply(q.serviceId);
  ZD::AddCacheTimeout(repeatKey, "ok", kRepeatMarkSeconds);

  const rModule::ModuleMap quoteMap = QuoteMap(q, p);
  std::string quote;
  std::string recordId;
  if (resold) {
    rModule::ModuleMap own = quoteMap;
    std::string ownQuote = rModule::Action(w, r, "getModuleResponse2", own);
    if (ownQuote.starts_with("-1|")) return "-1|API上级续费模块返回错误：" + ownQuote;
    AmountInput in = p.in;
    in.quote = ownQuote;
    Amounts checked = WorkOutAmounts(in, p.owner, q.agent, w, r);
    if (!checked.refusal.empty()) return checked.refusal;
    if (p.newEnd <= StringToInt64(p.storedEnd)) return "-1|Invalid payment cycle";
    // The upstream panel renews (and charges this panel) when asked: a
    // record written first and claimed by the booking makes sure an
    // upstream renewal is booked here once, now or by the status task.
    open::Written record = open::Write(ownerId, q.serviceId, open::kRenewalOpen, RenewalRecordValue(q, false, ""));
    if (!record.error.empty()) return "-1|" + record.error;
    recordId = record.id;
    rModule::ModuleMap upstream = quoteMap;
    quote = rModule::Action(w, r, "getModuleResponse", upstream);
    if (rModule::OutcomeUnknown(quote)) {
      // Whether the upstream renewed is not known: the record stays, and
      // the status task leaves it to the operator.
      baselib::common::Log("renewal of service ", q.serviceId, ": the upstream panel's answer was lost (", quote,
                           "); left to the status task");
      return quote;
    }
    if (quote.starts_with("-1|")) {
      DropRecord(recordId, q.serviceId, "refused upstream");
      return quote;
    }
    if (std::string e = open::Update(recordId, RenewalRecordValue(q, true, quote)); !e.empty()) {
      baselib::common::Log("renewal of service ", q.serviceId, ": the upstream renewal not noted on its record: ", e);
    }
  } else {
    rModule::ModuleMap asked = quoteMap;
    quote = rModule::Action(w, r, "getModuleResponse", asked);
    if (quote.starts_with("-1|")) return quote;
  }

  const std::string refused = BookFromQuote(w, r, q, p, quote, recordId);
  if (!refused.empty() && resold && baselib::mysql::IsDatabaseFailure(refused)) {
    // The upstream renewal is owed here: the record stays (unless the
    // booking was written after all) and the status task books it once.
    if (std::string e = open::Update(recordId, RenewalRecordValue(q, true, quote)); !e.empty()) {
      baselib::common::Log("renewal of service ", q.serviceId, ": the upstream renewal not noted on its record: ", e);
    }
    if (!RecordGone(recordId)) {
      baselib::common::Log("renewal of service ", q.serviceId, " renewed upstream, not booked: left to the status task");
      return refused;
    }
  } else if (!refused.empty()) {
    // A refusal after the upstream renewed leaves that renewal in place,
    // written down for the operator.
    if (resold) {
      DropRecord(recordId, q.serviceId, "refused after the upstream renewed");
      NoteUpstreamRenewalLeft(ownerId, service, q.cycle, refused);
    }
    return refused;
  }

  // Booked: from here on the renewal stands. A report the module refuses
  // stays owed and is sent again by the status task.
  SendRenewReport(w, r, q.serviceId, ownerId, q.cycle, p.unit);
  return agentCall ? quote : "0";
}

namespace renew {

std::string RunClaimKey(const std::string& serviceId) { return "renew_run_" + serviceId; }

void NoteUpstreamRenewalLeft(const std::string& ownerId, const Row& service, const std::string& cycle,
                             const std::string& why) {
  const std::string logged = open::NoteForTheOperator(
      "renewal", ownerId, Col(service, "id"),
      "Renewal of service [" + Col(service, "id") + "] refused after the upstream panel renewed upstream service [" +
          Col(service, "asid") + "] by " + cycle + " period(s) (" + why + "); the upstream renewal stands");
  if (!logged.empty()) baselib::common::Log("upstream renewal note not recorded: ", logged);
}

Prepared Prepare(Writer& w, Req& r, const RenewRequest& q, bool requestChecks) {
  Prepared p;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, pid, ptid, ssid, ssname, ssip, ssips, asid, price, mothod, cycle, time_cycle, etime, status, "
      "config, name FROM services WHERE id=?",
      {q.serviceId});
  if (!rs.error.empty()) return Refused(p, "-1|" + rs.error);
  if (rs.rows.size() != 1) return Refused(p, "-1|Service not found");
  p.service = rs.rows.front();
  const Row& service = p.service;
  const std::string ownerId = Col(service, "userid");
  p.owner = ReadOwner(ownerId);
  if (!p.owner.error.empty()) return Refused(p, "-1|" + p.owner.error);
  if (requestChecks) {
    const ZD::AdminRight may = MayRenew(w, r, q, p.owner, ownerId);
    if (!may.error.empty()) return Refused(p, "-1|" + may.error);
    if (!may.allowed) return Refused(p, "-1|Service not found");
  }
  if (Col(service, "mothod") != "1") return Refused(p, "-1|Service does not support renewals");

  p.product = ReadProductModuleFields(Col(service, "pid"));
  StringMap priceRecord;
  if (p.product.exists) {
    auto [record, error] = baselib::json::Deserialize2(p.product.price);
    if (!error.empty()) return Refused(p, "-1|Deserialize products:" + error);
    priceRecord = record;
  }
  const bool sameCycle = q.cycle == Col(service, "cycle");
  p.unit = sameCycle ? Col(service, "time_cycle") : GetValue(p.product.sconfig, "time_cycle");
  if (!IsNum(p.unit)) p.unit = "0";
  double listPrice = 0;
  const bool offered = ListPriceOf(priceRecord, q.cycle, listPrice);
  if (requestChecks) {
    if (std::string refused = CheckVerifications(p.owner, p.product.sconfig); !refused.empty()) {
      return Refused(p, refused);
    }
  }
  p.storedEnd = Col(service, "etime");
  const int64_t n = StringToInt64(q.cycle);
  p.newEnd = n >= 1 && n <= kMaxCycle ? RenewedEnd(StringToInt64(p.storedEnd), p.unit, n) : 0;

  AmountInput& in = p.in;
  in.sameCycle = sameCycle;
  in.cycleOffered = offered;
  in.listPrice = listPrice;
  in.storedPrice = StringToFloat64(Col(service, "price"));
  in.productId = Col(service, "pid");
  in.pgid = p.product.pgid;
  in.ptid = Col(service, "ptid");
  in.sconfig = p.product.sconfig;
  in.method = Col(service, "mothod");
  in.cycle = q.cycle;
  in.couponCode = q.couponCode;
  return p;
}

std::string BookFromQuote(Writer& w, Req& r, const RenewRequest& q, const Prepared& p, const std::string& quote,
                          const std::string& openRecordId) {
  AmountInput in = p.in;
  in.quote = quote;
  const Amounts amounts = WorkOutAmounts(in, p.owner, q.agent, w, r);
  if (!amounts.refusal.empty()) return amounts.refusal;
  // The end must move on: a cycle of 0 or one past any real date would
  // charge for nothing or move the end back.
  if (p.newEnd <= StringToInt64(p.storedEnd)) return "-1|Invalid payment cycle";

  const std::string status = Col(p.service, "status");
  const bool lapsed = status == "3" || status == "4";
  Notices notices = RenewalNotices(w, r, p.owner, p.service, p.product.ptEName, p.newEnd);
  if (!notices.refusal.empty()) return notices.refusal;

  Booking b;
  b.request = q;
  b.owner = p.owner;
  b.pid = Col(p.service, "pid");
  b.ptid = Col(p.service, "ptid");
  b.storedEnd = p.storedEnd;
  b.newEnd = p.newEnd;
  b.newStatus = lapsed && p.newEnd > baselib::common::Get_timestamp() ? "0" : status;
  b.unit = p.unit;
  b.remark = baselib::common::CheckRune("Service[#" + q.serviceId + "] Renewal." + amounts.label, 255);
  b.amounts = amounts;
  b.notices = std::move(notices.rows);
  b.openRecordId = openRecordId;
  return Book(b);
}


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
