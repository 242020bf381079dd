// The console's service operations that go through other parts: the
// module configuration (saved from a posted form, or the module's own
// panel), renewals charged to each owner and removals, both carried out by
// the service automation exactly as for the owner's own requests.
#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/mysql/placeholders.h"
#include "web/rAdmin/service_parts.h"
#include "web/rService/renew_batch.h"
#include "web/rService/rservice.h"
#include "web/rService/service_rows.h"

namespace rAdmin::services {
namespace {

// The configuration of the posted body's fields: sanitised names and
// values, the values of a repeated field joined by ",".
baselib::json::StringMap PostedConfig(const Request& r) {
  const std::string switchName = "updatesubservice";
  const std::string switchSanitised = baselib::common::ConvertString(switchName);
  baselib::json::StringMap config;
  for (const auto& [name, values] : r.postForm) {
    if (name == switchName || name == switchSanitised) continue;
    std::string joined;
    for (size_t i = 0; i < values.size(); ++i) {
      joined += (i > 0 ? "," : "") + baselib::common::ConvertString(values[i]);
    }
    config[baselib::common::ConvertString(name)] = joined;
  }
  return config;
}

}  // namespace

std::string EditSubService(ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  const std::string userid = Id(r, "userid");
  const std::string pid = Id(r, "pid");
  const std::string ssid = Id(r, "ssid");
  const bool notifyModule = Text(r, "updatesubservice") == "1";
  const baselib::json::StringMap config = PostedConfig(r);
  std::string configText = "{}";
  if (!config.empty()) {
    auto written = baselib::json::Serialize(config);
    if (!written.error.empty()) return ReplyError(w, written.error);
    configText = written.bytes;
  }
  if (id == "0") return Reply(w, "0");
  auto stored = baselib::mysql::ExecuteSqlRs(
      "SELECT userid, pid, ssid, ssname, ssip, ssips, asid FROM services WHERE id=?", {id});
  if (!stored.error.empty()) return ReplyError(w, stored.error);
  if (stored.rows.empty()) return Reply(w, "0");
  auto& service = stored.rows.front();
  if (std::string error = baselib::mysql::ExecuteSql("UPDATE services SET config=? WHERE id=?", {configText, id});
      !error.empty()) {
    return ReplyError(w, error);
  }
  if (!notifyModule) return Reply(w, "0");

  rModule::ModuleMap notice(config.begin(), config.end());
  // The bridge picks the module by the product, never by a posted field.
  notice.erase("moduleID");
  const std::string productID = pid != "0" ? pid : NumberOr0(service["pid"]);
  const rService::ProductModuleFields product = rService::ReadProductModuleFields(productID);
  notice["action"] = "update_service";
  notice["userID"] = userid != "0" ? userid : NumberOr0(service["userid"]);
  notice["productID"] = productID;
  notice["isagentpd"] = product.isagentpd;
  notice["agentpd"] = product.agentpd;
  notice["serviceID"] = id;
  notice["serviceConfig"] = configText;
  notice["ssid"] = ssid != "0" ? ssid : NumberOr0(service["ssid"]);
  notice["ssname"] = service["ssname"];
  notice["ssip"] = service["ssip"];
  notice["ssips"] = service["ssips"];
  notice["asid"] = NumberOr0(service["asid"]);
  notice["actionFrom"] = "adminSubService";
  if (std::string failed = SendUpdateService(w, r, notice, false); !failed.empty()) return Reply(w, failed);
  return Reply(w, "0");
}

std::string ServiceConfig(const std::string& uid, ResponseWriter& w, Request& r) {
  rModule::ModuleMap request = {{"action", "admin_service_config"}, {"productID", Id(r, "pid")}, {"userID", uid}};
  const std::string reply = rModule::Action(w, r, "getModuleResponse2", request);
  if (reply.starts_with("-1|")) return Reply(w, ErrorBox("ServiceConfig", reply, true));
  return Reply(w, reply);
}

std::string Renew(ResponseWriter& w, Request& r) {
  const std::vector<std::string> ids = rService::RenewBatchIds(r);
  if (ids.empty()) return Reply(w, "0");
  baselib::mysql::Params params;
  const std::string marks = baselib::mysql::Placeholders(ids, params);
  auto services = baselib::mysql::ExecuteSqlRs(
      "SELECT id, cycle, userid FROM services WHERE id IN (" + marks + ") ORDER BY id", params);
  if (!services.error.empty()) return ReplyError(w, services.error);
  return Reply(w, rService::RenewForOwners(w, r, services.rows));
}

std::string Remove(const std::string& uid, ResponseWriter& w, Request& r) {
  const std::string id = Id(r, "id");
  rService::StringMap removal = {{"serviceid", id},
                                 {"returnBalance", Text(r, "unrb")},
                                 {"forceDelete", Text(r, "forcedelete") == "true" ? "1" : "0"},
                                 {"logDes", "Remove Service[#" + id + "], Operator:#" + uid}};
  return Reply(w, rService::Action(w, r, "del", &removal));
}

}  // namespace rAdmin::services
