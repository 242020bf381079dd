// The report of a booked renewal to the product module, and the status
// task's second try of the reports the modules have not accepted yet.
//
// The renewal's booking records the report as owed in the same transaction
// as the money, so that a module that is down, or a process that stops
// between the booking and the report, still hears of the renewal later.
#include "baselib/common/log.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/rModule/action.h"
#include "web/rService/renew_parts.h"

namespace rService {
namespace renew {

bool SendRenewReport(Writer& w, Req& r, const std::string& serviceId, const std::string& ownerId,
                     const std::string& cycle, const std::string& unit) {
  auto rs = baselib::mysql::ExecuteSqlRs(
      "SELECT pid, ssid, ssname, ssip, ssips, asid, status, config FROM services WHERE id=? AND userid=?",
      {serviceId, ownerId});
  if (!rs.error.empty()) {
    baselib::common::Log("renewal report of service ", serviceId, " not sent: ", rs.error);
    return false;
  }
  if (rs.rows.size() != 1) {
    // The service is gone (removed): there is nothing left to report.
    baselib::mysql::ExecuteSql("DELETE FROM userfield WHERE type=? AND sid=?", {kOwedReportType, serviceId});
    return true;
  }
  baselib::mysql::Row& s = rs.rows.front();
  const ProductModuleFields product = ReadProductModuleFields(s["pid"]);
  rModule::ModuleMap report = {
      {"action", "update_service"},
      {"actionFrom", "renew"},
      {"userID", ownerId},
      {"productID", s["pid"]},
      {"isagentpd", product.isagentpd},
      {"agentpd", product.agentpd},
      {"serviceID", serviceId},
      {"ssid", s["ssid"]},
      {"ssname", s["ssname"]},
      {"ssip", s["ssip"]},
      {"ssips", s["ssips"]},
      {"asid", s["asid"]},
      {"serviceStatus", s["status"]},
      {"serviceConfig", s["config"]},
      {"serviceData",
       baselib::json::SqlDataReaderToJson("SELECT * FROM services WHERE id=? AND userid=?", {serviceId, ownerId})},
      {"billingMethod", "1"},
      {"billingCycle", cycle},
      {"timeCycle", unit}};
  const std::string reply = rModule::Action(w, r, "getModuleResponse", report);
  if (reply.starts_with("-1|")) {
    const std::string remark = AutomationLogText(
        "Service[#" + serviceId + "] renewed; update_service is renew error:" + reply.substr(3) +
            " (the report is sent again by the next status task)",
        250);
    baselib::common::Log(remark);
    if (std::string e = WriteServiceLog(ownerId, serviceId, remark, "-1"); !e.empty()) {
      baselib::common::Log("renewal report failure not recorded: ", e);
    }
    return false;
  }
  std::string cleared =
      baselib::mysql::ExecuteSql("DELETE FROM userfield WHERE type=? AND sid=?", {kOwedReportType, serviceId});
  if (!cleared.empty()) baselib::common::Log("renewal report of service ", serviceId, " sent, still marked owed: ", cleared);
  return true;
}

}  // namespace renew

void RetryRenewReports(Writer& w, Req& r) {
  auto owed = baselib::mysql::ExecuteSqlRs("SELECT userid, sid, value FROM userfield WHERE type=? ORDER BY id",
                                           {renew::kOwedReportType});
  if (!owed.error.empty()) {
    w.Write("-1|" + owed.error + "<br />");
    return;
  }
  for (auto& row : owed.rows) {
    const std::string& value = row["value"];
    bool sent = renew::SendRenewReport(w, r, row["sid"], row["userid"], baselib::json::GetValue(value, "cycle"),
                                       baselib::json::GetValue(value, "unit"));
    w.Write("Renewal report of service [#" + row["sid"] + "] " + (sent ? "sent" : "failed again") + "<br />");
  }
}

}  // namespace rService
