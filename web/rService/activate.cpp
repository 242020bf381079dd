// Activation of pending services through their product modules, the answer
// to a downstream panel about one service it ordered here, and the
// suspension of one expired service.
//
// A pending service is provisioned at most once, also when two status-task
// runs overlap: each service is claimed before its module is called, the
// claimed service is read again (an overlapping run may have finished it in
// between), and every status change is conditional on the service still
// being pending.
#include <algorithm>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/common/time_forms.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/claims.h"
#include "web/rModule/action.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"

namespace rService {
namespace {

using baselib::common::CheckRune;
using baselib::common::IsNumber;
using baselib::mysql::Row;

// A batch larger than this is no sensible status-task setting.
constexpr int64_t kMaxBatch = 10000;

std::string Col(const Row& row, const char* name) {
  auto it = row.find(name);
  return it == row.end() ? std::string() : it->second;
}

std::string Member(const StringMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The status -2 and its log row, in one transaction; only while the service
// is still pending, so that a late answer never overwrites a finished
// activation. The database's error text.
std::string MarkFailed(const Row& service, const std::string& remark) {
  return baselib::mysql::ExecuteSql_Arr(
      {{"INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (?, ?, 1, 0, ?, -1, ?)",
        {Col(service, "userid"), Col(service, "id"), remark, baselib::common::ConverSqlTime()}},
       {"UPDATE services SET status=-2 WHERE id=? AND status=-1", {Col(service, "id")}}});
}

rModule::ModuleMap ActivationRequest(const Row& s, const ProductModuleFields& product) {
  return {{"action", "activate_service"},
          {"userID", Col(s, "userid")},
          {"productID", Col(s, "pid")},
          {"isagentpd", product.isagentpd},
          {"agentpd", product.agentpd},
          {"productConfig", product.config},
          {"ptName", product.ptName},
          {"ptEName", product.ptEName},
          {"serviceID", Col(s, "id")},
          {"serviceType", Col(s, "ptid")},
          {"serviceConfig", Col(s, "config")},
          {"userData", UserDataJson(Col(s, "userid"))},
          {"asid", Col(s, "asid")},
          {"billingMethod", Col(s, "mothod")},
          {"billingCycle", Col(s, "cycle")},
          {"timeCycle", Col(s, "time_cycle")}};
}

constexpr const char* kPendingColumns =
    "id, userid, pid, ptid, ssid, ssname, ssip, ssips, asid, mothod, cycle, time_cycle, config, name";

enum class Next { Continue, EndBatch };

// One claimed pending service: the module call and what its answer writes.
Next ActivateOne(Writer& w, Req& r, const Row& s) {
  const std::string id = Col(s, "id");
  const ProductModuleFields product = ReadProductModuleFields(Col(s, "pid"));
  rModule::ModuleMap request = ActivationRequest(s, product);
  const std::string reply = rModule::Action(w, r, "getModuleResponse", request);

  if (reply == "waitfor") return Next::Continue;
  if (reply.starts_with("-1|")) {
    std::string text = AutomationLogText("Activate service [" + id + "] error S1:" + reply.substr(3), 250);
    text = baselib::common::ReplaceAll(text, "\\", "/");
    if (std::string error = MarkFailed(s, text); !error.empty()) {
      w.Write("-1|" + error);
      return Next::EndBatch;
    }
    w.Write(text + "<br />");
    return Next::Continue;
  }

  auto [answer, decodeError] = baselib::json::Deserialize2(reply);
  const bool readable = !reply.empty() && decodeError.empty() && reply.find('{') != std::string::npos;
  if (!readable) {
    std::string text = AutomationLogText(
        reply.empty() ? "Deserialize Activate_service Empty" : "Activate service [" + id + "] Error S2:" + reply, 250);
    w.Write("-1|Deserialize Activate error:" + MarkFailed(s, text));
    return Next::EndBatch;
  }

  const std::string ssidText = Member(answer, "ssid");
  // An instance id that is no whole number above 0 identifies nothing.
  const bool validSsid = IsNumber(ssidText) && ssidText.size() < 10 && baselib::common::StringToInt64(ssidText) != 0;
  const std::string ssid = validSsid ? ssidText : "0";
  if (ssid == "0") {
    std::string text = AutomationLogText("Activate service [" + id + "] Errors S3:" + reply, 250);
    std::string error = MarkFailed(s, text);
    w.Write("-1|Invalid sub-service ID" + (error.empty() ? std::string() : ":" + error));
    return Next::EndBatch;
  }

  std::string name = answer.count("serviceName") ? answer["serviceName"] : Col(s, "name");
  if (name.empty()) name = product.ptName + "#" + ssid;
  auto updated = baselib::mysql::ExecuteSql_Affected(
      "UPDATE services SET ssid=?, ssname=?, ssip=?, ssips=?, status=0, config=?, name=? WHERE id=? AND status=-1",
      {ssid, CheckRune(Member(answer, "ssname"), 250), CheckRune(Member(answer, "ssip"), 255),
       CheckRune(Member(answer, "ssips"), 8000), baselib::json::Serialize(answer).bytes, CheckRune(name, 250), id});
  if (!updated.error.empty()) {
    w.Write("-1|" + updated.error);
    return Next::EndBatch;
  }
  w.Write("Activate service [#" + id + "] success!<br />");
  return Next::Continue;
}

void ActivateBatch(Writer& w, Req& r, const std::string& limit) {
  int64_t n = std::clamp<int64_t>(baselib::common::StringToInt64(limit), 0, kMaxBatch);
  auto pending = baselib::mysql::ExecuteSqlRs(std::string("SELECT id FROM services WHERE status=-1 ORDER BY RAND() "
                                                          "LIMIT ") + std::to_string(n));
  if (!pending.error.empty()) {
    w.Write("-1|" + pending.error);
    return;
  }
  for (const Row& picked : pending.rows) {
    const std::string id = Col(picked, "id");
    ZD::CacheFlag claim = ZD::ClaimCacheFlag("is_activate_service_" + id);
    if (!claim) {
      w.Write("Service [#" + id + "] are already being activating!<br />");
      continue;
    }
    // Read under the claim: an overlapping run may have activated it since
    // this run picked it.
    auto current = baselib::mysql::ExecuteSqlRs(
        std::string("SELECT ") + kPendingColumns + " FROM services WHERE id=? AND status=-1", {id});
    if (!current.error.empty()) {
      w.Write("-1|" + current.error);
      return;
    }
    if (current.rows.size() != 1) continue;
    if (ActivateOne(w, r, current.rows.front()) == Next::EndBatch) return;
  }
}

// A downstream panel asks about its service asid on this panel.
void AnswerAgent(Writer& w, const std::string& asid, const std::string& agent) {
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT status, ssip, ssips, config FROM services WHERE id=? AND userid=?",
                                         {asid, agent});
  if (!rs.error.empty()) {
    w.Write("-1|" + rs.error);
    return;
  }
  if (rs.rows.size() != 1) return;
  const Row& s = rs.rows.front();
  const std::string status = Col(s, "status");
  if (status == "-1") {
    w.Write("waitfor");
  } else if (status == "-2") {
    std::string remark = baselib::mysql::SingleValue(
        "SELECT remark FROM logs WHERE serviceid=? AND status=-1 ORDER BY id DESC LIMIT 1", {asid});
    w.Write(remark.empty() ? "waitfor" : "-1|" + remark);
  } else if (status == "0" || status == "3") {
    auto [config, error] = baselib::json::Deserialize2(Col(s, "config"));
    if (!error.empty()) {
      w.Write("-1|" + error);
      return;
    }
    config["ssip"] = Col(s, "ssip");
    config["ssips"] = Col(s, "ssips");
    w.Write(baselib::json::Serialize(config).bytes);
  }
}

}  // namespace

void Activate_service(Writer& w, Req& r, const std::string& limit, const std::string& agentUserId) {
  const std::string agent =
      IsNumber(agentUserId) && baselib::common::StringToInt64(agentUserId) != 0 ? agentUserId : "0";
  if (agent == "0") {
    ActivateBatch(w, r, limit);
    return;
  }
  // An agent only ever learns about its own service: it never runs the
  // batch over other customers' services.
  const std::string asid = r.FormValue("asid");
  if (!IsNumber(asid) || baselib::common::StringToInt64(asid) == 0) return;
  AnswerAgent(w, asid, agent);
}

std::string Suspend(Writer& w, Req& r, StringMap& map, const std::string&) {
  std::string id = Member(map, "serviceid");
  if (!IsNumber(id)) id = "0";
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT id, userid, pid, ptid, ssid, ssname, asid, etime, config FROM services WHERE id=?", {id});
  if (!rs.error.empty()) return "-1|" + rs.error;
  Row s = rs.rows.size() == 1 ? rs.rows.front() : Row{{"id", "0"}, {"userid", "0"}, {"pid", "0"}, {"ssid", "0"},
                                                      {"asid", "0"}};
  const ProductModuleFields product = ReadProductModuleFields(Col(s, "pid"));
  rModule::ModuleMap request = {
      {"action", "suspend_service"},
      {"userID", Col(s, "userid")},
      {"productID", Col(s, "pid")},
      {"isagentpd", product.isagentpd},
      {"agentpd", product.agentpd},
      {"serviceID", Col(s, "id")},
      {"ssid", Col(s, "ssid")},
      {"ssname", Col(s, "ssname")},
      {"asid", Col(s, "asid")},
      {"serviceStatus", "4"},
      {"serviceConfig", Col(s, "config")},
      {"actionFrom", "autoSuspend"},
      {"serviceData", baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=? AND userid=?",
                                                         {Col(s, "id"), Col(s, "userid")})}};
  const std::string reply = rModule::Action(w, r, "getModuleResponse", request);
  std::string text = "Suspend expired Service[" + id + "].";
  if (reply != "0") {
    std::string message = reply.starts_with("-1|") ? reply.substr(3) : reply;
    text += "Error:" + baselib::common::ConvertString(message);
  }
  text = CheckRune(text, 255);
  auto written = baselib::mysql::ExecuteSql_Arr(
      {{"INSERT INTO logs (userid, serviceid, type, price, remark, status, time) VALUES (0, ?, 1, 0, ?, 1, ?)",
        {id, text, baselib::common::ConverSqlTime()}},
       {"UPDATE services SET checktime=? WHERE id=?", {baselib::common::Get_yyyyMMdd(), id}}});
  if (!written.empty()) return "-1|" + written;
  return text;
}

}  // namespace rService
