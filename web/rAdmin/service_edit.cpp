// Editing a service from the console: its fields with the recounts of the
// owners' and products' counters, the notice to the product module, and
// the service's paid periods.
#include <array>
#include <cstdlib>

#include "baselib/common/patterns.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rAdmin/service_parts.h"
#include "web/rService/service_rows.h"

namespace rAdmin::services {
namespace {

using baselib::common::IsNum;
using baselib::common::IsNumber;
using baselib::common::ReplaceAll;
using baselib::mysql::Tx;

// The states a service can be in: awaiting activation (-1), activation
// failed or held (-2), active (0), set by staff (1, 2), expiring (3),
// expired (4). Anything else would leave a service no task ever visits.
constexpr std::array<const char*, 7> kStatuses = {"-2", "-1", "0", "1", "2", "3", "4"};

constexpr char kChangedMeanwhile[] = "the service was renewed or removed meanwhile, reload it";

bool IsServiceStatus(const std::string& s) {
  for (const char* known : kStatuses) {
    if (s == known) return true;
  }
  return false;
}

// A posted price: a plain amount above 0, else "0". A negative recurring
// price would pay the owner for each renewal; a bare sign or point passes
// the number pattern but is no amount the column takes.
std::string Price(const Request& r, const char* name) {
  const std::string text = Text(r, name);
  return IsNum(text) && std::strtod(text.c_str(), nullptr) > 0 ? text : "0";
}

// The posted text with its spaces removed (instance names and addresses
// are not sanitised: they are bound, and escaped where they are shown).
std::string NoSpaces(const Request& r, const char* name) { return ReplaceAll(r.FormValue(name), " ", ""); }

struct Posted {
  std::string id, ssid, asid, pid, userid, checktime, strial, cycle;
  std::string name, label, ulabel, remark, ssname, ssip, ssips, status;
  std::string fprice, price, mothod, timeCycle, autorenew;
  std::string time, stime, etime;  // Unix seconds
  bool notifyModule = false;
};

std::string ReadPosted(const Request& r, Posted& p) {
  p.id = Id(r, "id");
  p.ssid = Id(r, "ssid");
  p.asid = Id(r, "asid");
  p.pid = Id(r, "pid");
  p.userid = Id(r, "userid");
  p.checktime = Id(r, "checktime");
  p.strial = Id(r, "strial");
  p.cycle = Id(r, "cycle", "1");
  p.name = Text(r, "name", 255);
  p.label = Text(r, "label", 255);
  p.ulabel = Text(r, "ulabel", 255);
  p.remark = Text(r, "remark", 255);
  p.ssname = NoSpaces(r, "ssname");
  p.ssip = baselib::common::CheckRune(NoSpaces(r, "ssip"), 250);
  p.ssips = baselib::common::CheckRune(NoSpaces(r, "ssips"), 7990);
  p.status = Text(r, "status");
  p.fprice = Price(r, "fprice");
  p.price = Price(r, "price");
  p.mothod = Text(r, "mothod") == "2" ? "2" : "1";
  const std::string unit = Text(r, "time_cycle");
  p.timeCycle = unit == "1" || unit == "2" ? unit : "0";
  p.autorenew = Text(r, "autorenew") == "0" ? "0" : "1";
  p.notifyModule = Text(r, "updatessid") == "1";
  const std::string times[3] = {Text(r, "time"), Text(r, "stime"), Text(r, "etime")};
  for (const auto& t : times) {
    if (!baselib::common::Check_TimeFormat(t)) return "-1|Create or start or termination time format is incorrect";
  }
  std::string* seconds[3] = {&p.time, &p.stime, &p.etime};
  for (int i = 0; i < 3; ++i) {
    auto converted = baselib::common::ConvertStandardTimeToInt64(times[i]);
    if (!converted.error.empty()) return "-1|" + converted.error;
    *seconds[i] = std::to_string(converted.value);
  }
  if (!IsServiceStatus(p.status)) return "-1|Invalid status";
  return "";
}

// The fields, and the counters of the owners and products the service
// moved between, in one transaction: a failure leaves the service and every
// counter as they were. The end time the rights were checked against must
// still stand: a renewal booked in between (the owner charged, the end
// moved on) is never undone by writing the older end back.
std::string Save(const Posted& p, const std::string& oldUser, const std::string& oldProduct,
                 const std::string& checkedEnd) {
  return baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    auto current = tx.Query("SELECT etime FROM services WHERE id=? FOR UPDATE", {p.id});
    if (!current.error.empty()) return current.error;
    if (current.rows.empty() || current.rows.front()["etime"] != checkedEnd) return kChangedMeanwhile;
    auto saved = tx.Exec(
        "UPDATE services SET userid=?, pid=?, ssid=?, ssname=?, ssip=?, ssips=?, asid=?, fprice=?, price=?, "
        "mothod=?, cycle=?, time=?, stime=?, etime=?, time_cycle=?, status=?, autorenew=?, remark=?, name=?, "
        "checktime=?, strial=?, label=?, ulabel=? WHERE id=?",
        {p.userid, p.pid, p.ssid, p.ssname, p.ssip, p.ssips, p.asid, p.fprice, p.price, p.mothod, p.cycle, p.time,
         p.stime, p.etime, p.timeCycle, p.status, p.autorenew, p.remark, p.name, p.checktime, p.strial, p.label,
         p.ulabel, p.id});
    if (!saved.error.empty()) return saved.error;
    if (p.userid != oldUser) {
      for (const auto& user : {oldUser, p.userid}) {
        auto counted = tx.Exec("UPDATE users SET vcount=(SELECT COUNT(*) FROM services WHERE userid=?) WHERE id=?",
                               {user, user});
        if (!counted.error.empty()) return counted.error;
      }
    }
    if (p.pid != oldProduct) {
      for (const auto& product : {oldProduct, p.pid}) {
        auto counted = tx.Exec("UPDATE products SET sales=(SELECT COUNT(*) FROM services WHERE pid=?) WHERE id=?",
                               {product, product});
        if (!counted.error.empty()) return counted.error;
      }
      auto moved = tx.Exec("UPDATE consumers SET pid=? WHERE serviceid=?", {p.pid, p.id});
      if (!moved.error.empty()) return moved.error;
    }
    return "";
  });
}

rModule::ModuleMap UpdateNotice(const Posted& p, const std::string& oldUser, const std::string& oldSsid,
                                const std::string& storedConfig) {
  const rService::ProductModuleFields product = rService::ReadProductModuleFields(p.pid);
  return {{"action", "update_service"},
          {"userID", p.userid},
          {"productID", p.pid},
          {"isagentpd", product.isagentpd},
          {"agentpd", product.agentpd},
          {"serviceID", p.id},
          {"ssid", p.ssid},
          {"ssname", p.ssname},
          {"ssip", p.ssip},
          {"ssips", p.ssips},
          {"asid", p.asid},
          // The owner's row without its password digests and API key.
          {"userData", rService::UserDataJson(p.userid)},
          {"newuserid", p.userid != oldUser ? p.userid : ""},
          {"newssid", p.ssid != oldSsid ? p.ssid : ""},
          {"serviceStatus", p.status},
          {"serviceConfig", storedConfig},
          {"actionFrom", "admin"}};
}

// A time field of a paid period: the posted time when it is one, else the
// stored seconds.
std::string PeriodTime(const Request& r, const std::string& name, const std::string& stored) {
  const std::string seconds = TimeSeconds(r.FormValue(name));
  return seconds.empty() ? stored : seconds;
}

std::string Revenue(const Request& r, const std::string& name) {
  const std::string v = r.FormValue(name);
  return IsNum(v) ? v : "0.00";
}

// The period's configuration with the two revenue notes set, or dropped
// when not above 0; "" when no key is left.
std::string PeriodConfig(const std::string& stored, const std::string& reseller, const std::string& referral,
                         std::string& error) {
  baselib::json::StringMap config;
  if (!stored.empty()) {
    auto [members, parseError] = baselib::json::Deserialize2(stored);
    if (!parseError.empty()) {
      error = parseError;
      return "";
    }
    config = members;
  }
  for (const auto& [key, value] : {std::pair{"reseller_revenue", reseller}, std::pair{"referral_revenue", referral}}) {
    if (std::strtod(value.c_str(), nullptr) > 0) {
      config[key] = value;
    } else {
      config.erase(key);
    }
  }
  if (config.empty()) return "";
  auto written = baselib::json::Serialize(config);
  error = written.error;
  return written.bytes;
}

}  // namespace

std::string NumberOr0(const std::string& stored) { return IsNum(stored) ? stored : "0"; }

std::string SendUpdateService(ResponseWriter& w, Request& r, rModule::ModuleMap& map, bool lastTaskCounts) {
  std::string reply = rModule::Action(w, r, "getModuleResponse", map);
  if (reply == "0") return "";
  if (reply.empty()) return "-1|module response empty";
  if (!reply.starts_with("-1|")) reply = "-1|" + reply;
  if (lastTaskCounts && reply == "-1|Last task not completed") return "";
  return reply;
}

std::string Edit(const std::string& uid, ResponseWriter& w, Request& r) {
  if (!HasRightOrRefuse(w, r, "editservice", uid)) return kNoRights;
  Posted p;
  if (std::string refused = ReadPosted(r, p); !refused.empty()) return Reply(w, refused);

  auto stored = baselib::mysql::ExecuteSqlRs("SELECT id, userid, pid, ptid, ssid, etime, config FROM services WHERE id=?",
                                             {p.id});
  if (!stored.error.empty()) return ReplyError(w, stored.error);
  if (stored.rows.empty()) return Reply(w, "-1|Invalid ID");
  auto& service = stored.rows.front();
  const std::string oldUser = IsNumber(service["userid"]) ? service["userid"] : "0";
  const std::string oldProduct = IsNumber(service["pid"]) ? service["pid"] : "0";

  // Moving the end moves what the owner has paid for: a right of its own.
  if (p.etime != service["etime"] && !HasRightOrRefuse(w, r, "editserviceetime", uid)) return kNoRights;
  if (p.userid != oldUser) {
    auto owner = baselib::mysql::ExecuteSqlRs("SELECT id FROM users WHERE id=?", {p.userid});
    if (!owner.error.empty()) return ReplyError(w, owner.error);
    if (owner.rows.empty()) return Reply(w, "-1|Invalid user ID");
  }
  if (std::string error = Save(p, oldUser, oldProduct, service["etime"]); !error.empty()) {
    return Reply(w, "-1|execute edit error:" + error);
  }
  if (p.notifyModule) {
    rModule::ModuleMap notice = UpdateNotice(p, oldUser, service["ssid"], service["config"]);
    if (std::string failed = SendUpdateService(w, r, notice, true); !failed.empty()) return Reply(w, failed);
  }
  return Reply(w, "0");
}

std::string Consumers(ResponseWriter& w, Request& r) {
  // Whole ids only: "+" or "1.5" would select another user's records.
  const std::string serviceid = Id(r, "serviceid");
  const std::string userid = Id(r, "userid");
  if (serviceid == "0" && userid == "0") return Reply(w, "0|0");
  const bool byUser = userid != "0";
  const std::string selector = byUser ? userid : serviceid;
  // All records or none: a record that cannot be saved leaves the others
  // as they were.
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    auto records = tx.Query(std::string("SELECT id, amount, stime, etime, time, config FROM consumers WHERE ") +
                                (byUser ? "userid=?" : "serviceid=?") + " ORDER BY id FOR UPDATE",
                            {selector});
    if (!records.error.empty()) return records.error;
    for (auto& row : records.rows) {
      const std::string& n = row["id"];
      const std::string posted = r.FormValue("amount" + n);
      const std::string amount = IsNum(posted) ? posted : row["amount"];
      std::string configError;
      const std::string config =
          PeriodConfig(row["config"], Revenue(r, "reseller" + n), Revenue(r, "referral" + n), configError);
      if (!configError.empty()) return configError;
      auto saved = tx.Exec("UPDATE consumers SET amount=?, stime=?, etime=?, config=?, time=? WHERE id=?",
                           {amount, PeriodTime(r, "stime" + n, row["stime"]), PeriodTime(r, "etime" + n, row["etime"]),
                            config, PeriodTime(r, "time" + n, row["time"]), n});
      if (!saved.error.empty()) return saved.error;
    }
    return "";
  });
  if (!error.empty()) return ReplyError(w, error);
  return Reply(w, "0|" + selector);
}

}  // namespace rAdmin::services
