// Removing a service: the owner's removal limit, the product module's
// removal, the refund of the time not used, the take-back of what a
// reseller and a referrer earned on it, and the records that stay.
//
// The money moves in one transaction that starts by deleting the service
// row: only the caller whose DELETE removed it books anything, so two
// removals of one service (two clicks, two task runs) refund once.
#include <cmath>
#include <vector>

#include "baselib/common/log.h"
#include "baselib/common/number_readers.h"
#include "baselib/common/random.h"
#include "baselib/common/patterns.h"
#include "baselib/common/random_texts.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/claims.h"
#include "web/ZD/ntp_sync.h"
#include "web/rModule/action.h"
#include "web/rService/price_rule.h"
#include "web/rService/open_records.h"
#include "web/rService/refund.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"

namespace rService {
namespace {

using baselib::common::FormatLocalTime;
using baselib::common::IsNum;
using baselib::common::IsNumber;
using baselib::common::StringToInt64;
using baselib::common::TimeForm;
using baselib::mysql::Tx;

std::string Member(const StringMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

struct RemoveRequest {
  std::string agent = "0";
  std::string serviceId = "0";
  std::string refundType;
  bool forced = false;
  std::string logDes;
  bool automatic = false;
};

struct Owner {
  std::string error;  // the read failed: the values below mean nothing
  std::string id = "0";
  std::string utype = "0", referral = "0", reseller = "0";
  int64_t cvdate = 0, dvcount = 0;
};

Owner ReadOwner(const std::string& id) {
  Owner o;
  o.id = id;
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT utype, referral, reseller, cvdate, dvcount FROM users WHERE id=?", {id});
  o.error = rs.error;
  if (rs.rows.size() != 1) return o;
  auto& row = rs.rows.front();
  o.utype = row["utype"];
  o.referral = row["referral"];
  o.reseller = row["reseller"];
  o.cvdate = StringToInt64(row["cvdate"]);
  o.dvcount = StringToInt64(row["dvcount"]);
  return o;
}

// The removal window as it stands before one more removal: its first day
// and the removals counted in it.
struct WindowCount {
  int64_t cvdate = 0, count = 0;
};

WindowCount NextWindow(int64_t cvdate, int64_t dvcount, int64_t days, int64_t now) {
  const int64_t windowStart = StringToInt64(FormatLocalTime(now - days * 86400, TimeForm::kDayKey));
  if (windowStart >= cvdate) return {StringToInt64(FormatLocalTime(now, TimeForm::kDayKey)), 0};
  return {cvdate, dvcount};
}

// The owner's removal limit: "" or the refusal, and the window length.
struct Window {
  std::string refusal;
  int64_t days = 1;
};

Window CheckRemovalLimit(const Owner& owner, bool local, int64_t now) {
  const baselib::mysql::TextResult group =
      baselib::mysql::SingleValue2("SELECT config FROM usertype WHERE utype=? ORDER BY id LIMIT 1", {owner.utype});
  if (!group.error.empty()) return {"-1|" + group.error, 1};
  auto parsed = baselib::json::Deserialize2(group.value);
  if (!parsed.second.empty()) return {"-1|" + parsed.second, 1};
  // Named, not a structured binding: the lambda below captures it, which
  // older compilers (the fuzz build's clang) refuse for bindings.
  const auto& members = parsed.first;
  auto setting = [&members](const char* key, const char* fallback) {
    auto it = members.find(key);
    return it == members.end() ? std::string(fallback) : it->second;
  };
  auto whole = [](const std::string& text) { return IsNum(text) ? StringToInt64(text) : 0; };
  const int64_t limit = whole(setting("delservice", "-1"));
  const int64_t days = whole(setting("olimit_cycle", "1"));
  if (limit == -1 && local) return {"-1|You do not have permission to delete services", 1};
  const WindowCount window = NextWindow(owner.cvdate, owner.dvcount, days, now);
  if (limit > 0 && window.count >= limit) return {"-1|You have exceeded the number limit of delete services", 1};
  return {"", days};
}

// The product module's removal. "" to go on, else the refusal; a failure
// that does not stop the removal comes back in logText.
struct ModuleOutcome {
  std::string refusal;
  std::string logText;  // the message for the operation log, "" for none
};

// forced: a module's failure is logged and the removal goes on.
ModuleOutcome AskModule(Writer& w, Req& r, const RemoveRequest& q, const baselib::mysql::Row& service, bool forced) {
  const std::string ownerId = service.at("userid");
  const ProductModuleFields product = ReadProductModuleFields(service.at("pid"));
  rModule::ModuleMap m = {
      {"action", "remove_service"},
      {"userID", ownerId},
      {"productID", service.at("pid")},
      {"isagentpd", product.isagentpd},
      {"agentpd", product.agentpd},
      {"serviceID", q.serviceId},
      {"ssid", service.at("ssid")},
      {"ssname", service.at("ssname")},
      {"asid", service.at("asid")},
      {"serviceData", baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=? AND userid=?",
                                                         {q.serviceId, ownerId})},
      {"serviceConfig", service.at("config")},
  };
  const std::string reply = rModule::Action(w, r, "getModuleResponse2", m);
  if (reply == "0") return {};
  if (!forced && !reply.starts_with("-1|")) {
    return {"-1|" + (reply.empty() ? std::string("Delete unknown error") : reply), ""};
  }
  const std::string message = reply.starts_with("-1|") ? reply.substr(3) : reply;
  if (message == "Delete Inhibit") return {};
  return {"", message};
}

std::string Description(const RemoveRequest& q, const baselib::mysql::Row& service) {
  const std::string typeName =
      baselib::mysql::SingleValue("SELECT name FROM producttype WHERE id=?", {service.at("ptid")});
  const std::string tail = typeName + "[#" + service.at("ssid") + "]";
  if (!q.logDes.empty()) return q.logDes + "," + tail;
  return "Remove service[#" + q.serviceId + "]," + tail;
}

std::string UsedIps(const baselib::mysql::Row& service) {
  const std::string& ip = service.at("ssip");
  const std::string& ips = service.at("ssips");
  return !ip.empty() && !ips.empty() ? ip + "," + ips : ip;
}

RemoveRequest ReadRemoveRequest(const StringMap& map, const std::string& agentUserId) {
  RemoveRequest q;
  q.agent = !agentUserId.empty() && IsNum(agentUserId) ? agentUserId : "0";
  const std::string id = Member(map, "serviceid");
  q.serviceId = IsNumber(id) ? id : "0";
  q.refundType = Member(map, "returnBalance");
  const std::string forced = Member(map, "forceDelete");
  q.forced = IsNumber(forced) && forced == "1";
  q.logDes = Member(map, "logDes");
  q.automatic = Member(map, "autoRemove") == "1";
  if (q.agent != "0") {
    // A downstream panel removes under this panel's policy: the prorated
    // refund and the removal limit, whatever its form asks for.
    q.refundType = "1";
    q.forced = false;
  }
  return q;
}

// Everything the booking writes besides what it reads under lock.
struct Removal {
  RemoveRequest q;
  Owner owner;
  Window window;
  std::string description;
  std::string moduleLog;
  bool keepStock = false;  // the product's stock is not counted back
  int64_t now = 0;
  std::string openRecordId;  // claimed by the booking when set
};

struct Booked {
  std::string refusal;
  std::string refund = "0";
  bool databaseFailed = false;  // the refusal is the database's: maybe written
};

Booked Book(const Removal& x) {
  const RemoveRequest& q = x.q;
  const std::string now = std::to_string(x.now);
  Booked out;
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    out = Booked{};
    auto refuse = [&out](std::string text) {
      out.refusal = std::move(text);
      return out.refusal;
    };
    auto locked = tx.Query(
        "SELECT userid, pid, ptid, ssip, ssips, stime, etime, name, time_cycle FROM services WHERE id=? FOR UPDATE",
        {q.serviceId});
    if (!locked.error.empty()) return locked.error;
    if (locked.rows.empty() || locked.rows.front()["userid"] != x.owner.id) return refuse("-1|Service not found");
    baselib::mysql::Row service = locked.rows.front();
    // The claim: of two removals only one deletes the row.
    auto claimed = tx.Exec("DELETE FROM services WHERE id=?", {q.serviceId});
    if (!claimed.error.empty()) return claimed.error;
    if (claimed.affected != 1) return refuse("-1|Service not found");
    if (!x.openRecordId.empty()) {
      std::string ended = open::ClaimIn(tx, x.openRecordId);
      if (ended == open::kSettled) return refuse("-1|Service not found");
      if (!ended.empty()) return ended;
    }

    if (!x.moduleLog.empty()) {
      auto logged = tx.Exec(
          "INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, ?, 1, 0, ?, -1, ?)",
          {x.owner.id, q.serviceId, baselib::common::CheckRune(x.description + ",error:" + x.moduleLog, 255), now});
      if (!logged.error.empty()) return logged.error;
    }

    auto periods = tx.Query(
        "SELECT amount, stime, etime, config, time FROM consumers WHERE serviceid=? AND etime>? ORDER BY id FOR UPDATE",
        {q.serviceId, now});
    if (!periods.error.empty()) return periods.error;
    std::vector<Period> rows;
    for (auto& p : periods.rows) {
      rows.push_back({baselib::common::StringToFloat64(p["amount"]), StringToInt64(p["stime"]),
                      StringToInt64(p["etime"]), p["config"], p["time"]});
    }
    const RefundFigures f = WorkOutRefund(rows, q.refundType, service["time_cycle"], x.now);

    auto dropped = tx.Exec("DELETE FROM consumers WHERE serviceid=? AND etime>?", {q.serviceId, now});
    if (!dropped.error.empty()) return dropped.error;
    auto logged = tx.Exec(
        "INSERT INTO dellogs (userid, serviceid, pid, useips, stime, etime, dtime, status) VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
        {x.owner.id, q.serviceId, service["pid"], baselib::common::CheckRune(UsedIps(service), 2000), service["stime"],
         service["etime"], now, q.automatic ? "0" : "1"});
    if (!logged.error.empty()) return logged.error;
    if (f.settlementCents > 0) {
      auto settled = tx.Exec(
          "INSERT INTO consumers (serviceid, amount, stime, etime, remark, time, pid, userid, ptid) "
          "VALUES (?, ?, ?, ?, 'Clearing settlement', ?, ?, ?, ?)",
          {q.serviceId, CentsText(f.settlementCents), now, now, f.settlementTime, service["pid"], x.owner.id,
           service["ptid"]});
      if (!settled.error.empty()) return settled.error;
    }
    const std::string remark = x.description + ", remove revenue";
    if (f.resellerCents > 0 && x.owner.reseller != "0" && !x.owner.reseller.empty()) {
      const std::string r = CentsText(f.resellerCents);
      auto taken = tx.Exec("UPDATE users SET balance=balance-? WHERE id=?", {r, x.owner.reseller});
      if (!taken.error.empty()) return taken.error;
      auto after = tx.Query("SELECT balance FROM users WHERE id=?", {x.owner.reseller});
      if (!after.error.empty()) return after.error;
      auto row = tx.Exec(
          "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, ?, ?, 1, -2, ?, ?)",
          {baselib::common::Get_Order_ID_Rand(), x.owner.reseller, "-" + r, baselib::common::CheckRune(remark, 255),
           after.rows.empty() ? "0" : after.rows.front()["balance"], now});
      if (!row.error.empty()) return row.error;
    }
    if (f.referralCents > 0 && x.owner.referral != "0" && !x.owner.referral.empty()) {
      const std::string fText = CentsText(f.referralCents);
      auto row = tx.Exec(
          "INSERT INTO pays (orderid, userid, amount, remark, status, type, time) VALUES (?, ?, ?, ?, 1, -2, ?)",
          {baselib::common::Get_Order_ID_Rand(), x.owner.referral, "-" + fText,
           baselib::common::CheckRune(remark, 255), now});
      if (!row.error.empty()) return row.error;
      auto total = tx.Query(
          "SELECT value FROM userfield WHERE userid=? AND type=0 AND name='commision_total' ORDER BY id LIMIT 1 "
          "FOR UPDATE",
          {x.owner.referral});
      if (!total.error.empty()) return total.error;
      const std::string old = total.rows.empty() ? "0" : total.rows.front()["value"];
      const int64_t left = Cents(IsNum(old) ? baselib::common::StringToFloat64(old) : 0) - f.referralCents;
      auto kept = tx.Exec("UPDATE userfield SET value=? WHERE userid=? AND type=0 AND name='commision_total'",
                          {left > 0 ? CentsText(left) : std::string("0"), x.owner.referral});
      if (!kept.error.empty()) return kept.error;
    }

    const std::string b = CentsText(f.refundCents);
    // The window is counted again on the locked row, so that two removals
    // of one owner at once both count.
    auto user = tx.Query("SELECT cvdate, dvcount FROM users WHERE id=? FOR UPDATE", {x.owner.id});
    if (!user.error.empty()) return user.error;
    int64_t cvdate = x.owner.cvdate, dvcount = x.owner.dvcount;
    if (!user.rows.empty()) {
      cvdate = StringToInt64(user.rows.front()["cvdate"]);
      dvcount = StringToInt64(user.rows.front()["dvcount"]);
    }
    if (!q.forced) {
      const WindowCount next = NextWindow(cvdate, dvcount, x.window.days, x.now);
      cvdate = next.cvdate;
      dvcount = next.count + 1;
    }
    auto owner = tx.Exec(
        "UPDATE users SET vcount=vcount-1, balance=balance+?, total=total-?, cvdate=?, dvcount=? WHERE id=?",
        {b, b, std::to_string(cvdate), std::to_string(dvcount), x.owner.id});
    if (!owner.error.empty()) return owner.error;
    auto after = tx.Query("SELECT balance FROM users WHERE id=?", {x.owner.id});
    if (!after.error.empty()) return after.error;
    auto paid = tx.Exec(
        "INSERT INTO pays (orderid, userid, amount, remark, status, type, balance, time) VALUES (?, ?, ?, ?, 1, 1, ?, ?)",
        {baselib::common::Get_Order_ID_Rand(), x.owner.id, b,
         baselib::common::CheckRune(x.description + ", refund the balance[" + b + "] .|" + service["name"], 255),
         after.rows.empty() ? "0" : after.rows.front()["balance"], now});
    if (!paid.error.empty()) return paid.error;

    auto sold = x.keepStock
                    ? tx.Exec("UPDATE products SET sales=sales-1 WHERE id=?", {service["pid"]})
                    : tx.Exec("UPDATE products SET sales=sales-1, stock=IF(stock>-1, stock+1, stock) WHERE id=?",
                              {service["pid"]});
    if (!sold.error.empty()) return sold.error;
    out.refund = b;
    return "";
  });
  if (!error.empty()) {
    if (out.refusal.empty() || error != out.refusal) out.refusal = "-1|" + error;
    out.databaseFailed = baselib::mysql::IsDatabaseFailure(error);
  }
  return out;
}

// What a removal reads before the module is asked: "" or the refusal.
std::string Prepare(const RemoveRequest& q, Removal& x, baselib::mysql::Row& service, bool checkLimit) {
  auto found = baselib::mysql::ExecuteSqlRs("SELECT * FROM services WHERE id=?", {q.serviceId});
  if (!found.error.empty()) return "-1|" + found.error;
  if (found.rows.empty()) return "-1|Service not found";
  service = found.rows.front();
  if (q.agent != "0" && service.at("userid") != q.agent) return "-1|Service not found";
  x.q = q;
  x.now = baselib::common::Get_timestamp();
  x.owner = ReadOwner(service.at("userid"));
  if (!x.owner.error.empty()) return "-1|" + x.owner.error;
  if (!q.forced && checkLimit) {
    x.window = CheckRemovalLimit(x.owner, q.agent == "0", x.now);
    if (!x.window.refusal.empty()) return x.window.refusal;
  }
  x.description = Description(q, service);
  const baselib::mysql::TextResult sconfig =
      baselib::mysql::SingleValue2("SELECT sconfig FROM products WHERE id=?", {service.at("pid")});
  if (!sconfig.error.empty()) return "-1|" + sconfig.error;
  x.keepStock = baselib::json::GetValue(sconfig.value, "nastock") == "1";
  return "";
}

std::string RecordClaimKey(const std::string& token) { return "removal_" + token; }

// The removal as its open record keeps it, for the status task.
nlohmann::json RecordValue(const std::string& token, const StringMap& map, const std::string& agentUserId,
                           const Removal& x, bool moduleDone) {
  return {{"token", token},
          {"request", map},
          {"agent", agentUserId},
          {"days", std::to_string(x.window.days)},
          {"moduleDone", moduleDone ? "1" : "0"},
          {"moduleLog", x.moduleLog}};
}

StringMap RequestMap(const RemoveRequest& q) {
  return {{"serviceid", q.serviceId},
          {"returnBalance", q.refundType},
          {"forceDelete", q.forced ? "1" : "0"},
          {"logDes", q.logDes},
          {"autoRemove", q.automatic ? "1" : "0"}};
}

}  // namespace

std::string Del(Writer& w, Req& r, StringMap& map, const std::string& agentUserId) {
  const RemoveRequest q = ReadRemoveRequest(map, agentUserId);
  if (const std::string clock = ZD::NtpClockRefusal(); !clock.empty()) return "-1|" + clock;
  if (q.refundType != "0" && q.refundType != "1" && q.refundType != "2") return "-1|返还类型错误必须是0,1,2范围！";

  Removal x;
  baselib::mysql::Row service;
  if (std::string refused = Prepare(q, x, service, true); !refused.empty()) return refused;
  if (q.agent != "0") {
    // A downstream panel's removal asks no module here.
    Booked booked = Book(x);
    return booked.refusal.empty() ? "0|" + booked.refund : booked.refusal;
  }

  // Recorded before the module is asked, and claimed by the booking: a
  // removal the module carried out is refunded, now or by the status task,
  // however the booking fails.
  const std::string token = baselib::common::RandomFromAlphabet("0123456789abcdef", 32);
  ZD::CacheFlag inFlight = ZD::ClaimCacheFlag(RecordClaimKey(token));
  const StringMap request = RequestMap(q);
  open::Written record = open::Write(x.owner.id, q.serviceId, open::kRemovalOpen,
                                     RecordValue(token, request, q.agent, x, false));
  if (!record.error.empty()) return "-1|" + record.error;
  x.openRecordId = record.id;

  ModuleOutcome module = AskModule(w, r, q, service, q.forced);
  if (!module.refusal.empty()) {
    if (std::string e = open::Claim(record.id); !e.empty() && e != open::kSettled) {
      baselib::common::Log("removal of service ", q.serviceId, " refused by its module; its record is left: ", e);
    }
    return module.refusal;
  }
  x.moduleLog = module.logText;

  Booked booked = Book(x);
  if (booked.databaseFailed) {
    // The record stays (unless the booking was written after all): the
    // status task books the refund once.
    if (std::string e = open::Update(record.id, RecordValue(token, request, q.agent, x, true)); !e.empty()) {
      baselib::common::Log("removal of service ", q.serviceId, " left to the status task, which asks the module again: ", e);
    }
    return booked.refusal;
  }
  if (!booked.refusal.empty()) {
    if (std::string e = open::Claim(record.id); !e.empty() && e != open::kSettled) {
      baselib::common::Log("removal of service ", q.serviceId, " refused; its record is left: ", e);
    }
    return booked.refusal;
  }
  return "0|" + booked.refund;
}

std::string SettleOpenRemoval(Writer& w, Req& r, const baselib::mysql::Row& row) {
  const nlohmann::json value = nlohmann::json::parse(row.at("value"), nullptr, false);
  ZD::CacheFlag inFlight = ZD::ClaimCacheFlag(RecordClaimKey(open::Text(value, "token")));
  if (!inFlight) return "";
  StringMap request;
  if (value.is_object() && value.contains("request") && value["request"].is_object()) {
    for (const auto& [k, v] : value["request"].items()) {
      if (v.is_string()) request[k] = v.get<std::string>();
    }
  }
  const RemoveRequest q = ReadRemoveRequest(request, open::Text(value, "agent"));
  Removal x;
  baselib::mysql::Row service;
  // The owner asked for this removal when its limit allowed it.
  std::string refused = Prepare(q, x, service, false);
  if (refused.empty()) {
    x.window.days = IsNum(open::Text(value, "days")) ? std::max<int64_t>(1, StringToInt64(open::Text(value, "days"))) : 1;
    x.openRecordId = row.at("id");
    x.moduleLog = open::Text(value, "moduleLog");
    if (open::Text(value, "moduleDone") != "1") {
      // Not known whether the module removed it: asked again, and its
      // failure (an instance it removed already) does not stop the refund.
      x.moduleLog = AskModule(w, r, q, service, true).logText;
    }
    Booked booked = Book(x);
    if (booked.databaseFailed) return booked.refusal.substr(3);
    refused = booked.refusal;
  }
  if (refused == "-1|Service not found") {
    // Removed by someone else (or booked before): the record ends.
    baselib::common::Log("open removal of service ", q.serviceId, " ended: the service is gone");
    const std::string claimed = open::Claim(row.at("id"));
    return claimed == open::kSettled ? "" : claimed;
  }
  // Any other failure keeps the record for the next run.
  return refused.starts_with("-1|") ? refused.substr(3) : refused;
}

}  // namespace rService
