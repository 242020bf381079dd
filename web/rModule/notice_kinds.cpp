// getSmsResponse and getRealnameResponse: SMS and certification modules,
// which differ only in their record type, texts and one key each.
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/json/json.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/action.h"
#include "web/rModule/bridge_steps.h"

namespace rModule {
namespace {

struct NoticeKind {
  const char* kind;          // for the reply cache rules
  int type;                  // sysconfig type
  const char* idKey;         // the map key of the record id
  const char* configAction;  // the settings page, answered also when disabled
  const char* invalidText;
  void (*addKey)(ModuleMap& map);  // the kind's own key
};

std::string NoticeResponse(const NoticeKind& k, ModuleMap& map) {
  DropEndpointKeys(map);
  const std::string action = Get(map, "action");
  const std::string subaction = Get(map, "subaction");
  const std::string id = NumericId(Get(map, k.idKey));
  ModuleRecord rec = ReadModuleRecord(id, k.type);
  if (!rec.error.empty()) return "-1|" + rec.error;
  std::string status = rec.found ? rec.status : "0";
  if (status == "0" && action != k.configAction) return "-1|The Module is disabled";
  if (rec.value.empty()) return k.invalidText;
  ModuleTarget target = ModuleUrl(rec.value);

  // Keyed by the record too: two modules of a kind answer differently.
  std::string cacheKey = ReplyCacheKey(k.kind, id, action, subaction);
  if (!cacheKey.empty()) {
    std::string cached = ZD::Cache0(cacheKey);
    if (!cached.empty()) return cached;
  }
  std::string key = SigningKey(rec.value);
  map["resellerMode"] = "0";
  map["resellerID"] = "0";
  map["sign"] = action.empty() ? "" : baselib::encryption::Md5_default(action + subaction + key + id);
  k.addKey(map);
  return PostAndReply(target.url, target.hostHeader, map, cacheKey);
}

}  // namespace

std::string getSmsResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap& map) {
  static const NoticeKind kSms = {"sms", 4, "smsid", "admin_sms_config", "-1|Invalid sms method", [](ModuleMap& m) {
    m["sms_signature"] = baselib::json::GetValue(ZD::ReadConfig("notification"), "sms_signature");
  }};
  return NoticeResponse(kSms, map);
}

std::string getRealnameResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap& map) {
  // domain is the site's own address, never the request's Host: modules
  // build their return addresses from it.
  static const NoticeKind kRealname = {"certification", 5, "rnid", "admin_certification_config",
                                       "-1|Invalid realname method",
                                       [](ModuleMap& m) { m["domain"] = ZD::GetSiteHost(); }};
  return NoticeResponse(kRealname, map);
}

}  // namespace rModule
