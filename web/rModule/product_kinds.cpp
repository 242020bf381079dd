// The product kinds: getModuleResponse (which forwards resold products to
// the upstream panel) and getModuleResponse2 (always the local module).
#include <string>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/encryption/encryption.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/action.h"
#include "web/rModule/bridge_steps.h"
#include "web/rModule/upstream_panel.h"
#include "web/rModule/upstream_removal.h"

namespace rModule {
namespace {

inline constexpr const char* kCopyright = "Zerdak zdBilling Product Module";

// What AgentStep decided. The two flags differ: `on` can come from the caller's isagentpd alone,
// while `enable` also needs a module config that is not empty. Only `enable` changes where the
// request is posted.
struct Agent {
  bool on = false;      // agent mode
  std::string domain;   // the upstream panel's base address
  bool enable = false;  // post to the upstream panel
  std::string error;    // an upstream address this side will not use
};

// Writes the agent keys and rewrites the action's keys for the upstream
// panel's reseller API.
Agent AgentStep(ModuleMap& map, const std::string& config, const std::string& moduleID, const std::string& action) {
  Agent a;
  a.on = !baselib::json::GetValue(config, "agent_domain").empty() || Get(map, "isagentpd") == "1";
  // Outside agent mode the four keys are still written, so values left in the caller's map from
  // before do not reach the module.
  if (!a.on) {
    map["agent_domain"] = "";
    map["agent_userid"] = "";
    map["agent_apikey"] = "";
    map["agent_enable"] = "0";
    return a;
  }
  std::string productID = SanitisedId(Get(map, "productID"));
  std::string agentpd = NumericId(Get(map, "agentpd"));
  // The upstream panel numbers its products itself: productID 12 with agentpd 40 is sent as 40,
  // and with agentpd 0 as 12.
  std::string upstreamProduct = agentpd != "0" ? agentpd : productID;
  std::string serviceID = SanitisedId(Get(map, "serviceID"));
  std::string upstreamService = serviceID;
  if (serviceID != "0") {
    std::string asid = NumericId(baselib::mysql::SingleValue("SELECT asid FROM services WHERE id=?", {serviceID}));
    // The same for services: service 8 whose row holds asid 91 is sent as 91, and with asid 0 it
    // stays 8.
    if (asid != "0") upstreamService = asid;
  }
  if (!config.empty()) {
    // An error is kept in the result instead of ending the step, so the agent keys are still
    // written; ProductResponse returns it just before it would post.
    a.domain = UpstreamBase(baselib::json::GetValue(config, "agent_domain"), a.error);
    map["agent_domain"] = a.domain;
    map["agent_userid"] = baselib::json::GetValue(config, "agent_userid");
    map["agent_apikey"] = baselib::json::GetValue(config, "agent_apikey");
    map["agent_enable"] = "1";
    a.enable = true;
  } else {
    map["agent_domain"] = "";
    map["agent_userid"] = "";
    map["agent_apikey"] = "";
    map["agent_enable"] = "0";
  }
  // Each id is written under both spellings with the same value, and the two have to stay equal.
  // An action not listed here keeps the ids the caller gave.
  if (action == "order_service") {
    map["pid"] = upstreamProduct;
    map["cycle"] = Get(map, "billingCycle");
    // Assigning a key to itself makes sure that it is present in the posted map.
    map["timeCycle"] = Get(map, "timeCycle");
    map["trial"] = Get(map, "trial");
  } else if (action == "renew_service") {
    map["serviceID"] = map["serviceid"] = upstreamService;
    map["cycle"] = Get(map, "billingCycle");
    map["userid"] = Get(map, "userid");
  } else if (action == "remove_service") {
    map["serviceID"] = map["serviceid"] = upstreamService;
    map["returnBalance"] = Get(map, "returnBalance");
    map["forceDelete"] = Get(map, "forceDelete");
  } else if (action == "custom_action" || action == "upgrade" || action == "upgrade_service" ||
             action == "activate_service" || action == "update_service_data") {
    map["productID"] = map["productid"] = upstreamProduct;
    map["serviceID"] = map["serviceid"] = upstreamService;
    map["moduleID"] = map["moduleid"] = moduleID;
  }
  // A refusal in ProductResponse leaves this value in the map; a call that gets past the refusals
  // has isAdmin written again there.
  map["isAdmin"] = "false";
  map["isReseller"] = "true";
  return a;
}

// The common path of the product calls: settle the module, write the agent keys, refuse or answer
// from the cache, then sign and post. With forwardResold false, AgentStep is skipped and the agent
// flags stay false, so the post goes to the local module.
std::string ProductResponse(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map,
                            bool forwardResold, const std::string* upstreamService = nullptr) {
  DropEndpointKeys(map);
  const std::string action = Get(map, "action");
  const std::string subaction = Get(map, "subaction");
  std::string moduleID = SanitisedId(Get(map, "moduleID"));
  std::string productID = SanitisedId(Get(map, "productID"));
  // A caller may name only the product; its row then supplies the module.
  if (moduleID == "0" && productID != "0") {
    moduleID = SanitisedId(baselib::mysql::SingleValue("SELECT module FROM products WHERE id=?", {productID}));
  }
  ModuleRecord rec;
  if (moduleID != "0") {
    rec = ReadModuleRecord(moduleID, 3);
    if (!rec.error.empty()) return "-1|" + rec.error;
  }
  Agent agent;
  if (forwardResold) {
    // Written before any refusal: callers read the agent keys back.
    map["couponcode"] = "";
    agent = AgentStep(map, rec.config, moduleID, action);
    // Has to follow AgentStep, which writes both service keys itself for remove_service and would
    // replace this id.
    if (upstreamService) map["serviceID"] = map["serviceid"] = *upstreamService;
  }
  if (!rec.found || rec.value.empty()) return "-1|Invalid Module ID";
  // The settings page of a disabled module is still answered. Since this comes before the cache
  // lookup, a stored reply is not given out for a module that reads as disabled.
  if (baselib::common::StringParse(rec.status) == 0 && action != "admin_module_config") {
    return "-1|The Module is disabled";
  }

  ModuleTarget target = ModuleUrl(rec.value);
  std::string moduleName = ProductModuleName(target.path.empty() ? target.url : target.path);

  std::string cacheKey = ReplyCacheKey("product", moduleID, action, subaction);
  if (!cacheKey.empty()) {
    std::string cached = ZD::Cache0(cacheKey);
    if (!cached.empty()) return cached;
  }

  std::string key = SigningKey(rec.value);
  std::string userID = SanitisedId(Get(map, "userID"));
  map["resellerMode"] = "0";
  map["resellerID"] = "0";
  // Module 7, user 21 and action "renew_service" hash "7" + key + "21renew_service".
  map["sign"] = baselib::encryption::Md5_default(moduleID + key + userID + action);
  map["operatorIP"] = baselib::network::RemoteIp(r);
  // Taken from the login of the current request, not from the caller's map; in agent mode it is
  // "false" even for an administrator.
  map["isAdmin"] = agent.on ? "false" : (ZD::IsZdadmin(w, r) ? "true" : "false");
  map["moduleID"] = moduleID;
  map["moduleConfig"] = rec.config;
  map["moduleName"] = moduleName;
  map["licenseVersion"] = "1.0";
  map["Copyright"] = kCopyright;

  if (agent.enable) {
    if (!agent.error.empty()) return agent.error;
    // The action becomes a part of the URL path here, hence the escaping.
    return PostAndReply(agent.domain + "/apis/" + baselib::network::QueryEscape(action), "", map, cacheKey);
  }
  return PostAndReply(target.url, target.hostHeader, map, cacheKey);
}

}  // namespace

std::string getModuleResponse(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map) {
  return ProductResponse(w, r, map, true);
}

std::string RemoveUpstreamService(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                                  const std::string& productID, const std::string& upstreamServiceID) {
  // Zero stands for "no service" in these ids, so it is refused before anything is read or posted.
  if (!baselib::common::IsNumber(upstreamServiceID) || upstreamServiceID == "0") return "-1|No upstream service";
  // moduleID "0" makes ProductResponse look the module up from productID, and isagentpd turns on
  // agent mode even when the config has no agent_domain. The map is local, so the caller sees only
  // the reply text.
  ModuleMap map = {{"action", "remove_service"}, {"productID", productID}, {"moduleID", "0"},
                   {"isagentpd", "1"},           {"forceDelete", "1"},     {"returnBalance", "1"}};
  return ProductResponse(w, r, map, true, &upstreamServiceID);
}

std::string getModuleResponse2(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map) {
  return ProductResponse(w, r, map, false);
}

}  // namespace rModule
