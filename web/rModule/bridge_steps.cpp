/*
 * These steps carry a module request from the stored record to the reply text. The record's value
 * yields the target URL and the signing key, the caller's map loses its reserved keys, and a cache
 * key is built for actions whose reply may be reused. PostAndReply then sends the map and sorts
 * the answer into a failure, a cacheable reply or a plain one.
 */
#include "web/rModule/bridge_steps.h"

#include <set>

#include "baselib/common/log.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/json/json.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/value_cache.h"

namespace rModule {

std::string NumericId(std::string_view text) {
  return baselib::common::IsNum(text) ? std::string(text) : "0";
}

std::string SanitisedId(std::string_view text) { return NumericId(baselib::common::ConvertString(text)); }

ModuleRecord ReadModuleRecord(const std::string& id, int type) {
  ModuleRecord rec;
  auto rs = baselib::mysql::ExecuteSqlRs("SELECT `value`, `config`, `status` FROM sysconfig WHERE id=? AND `type`=?",
                                         {id, type});
  if (!rs.error.empty()) {
    rec.error = rs.error;
    return rec;
  }
  // With found false and error empty the record is missing; a failed query sets error instead, so
  // callers can tell the two apart.
  if (rs.rows.size() != 1) return rec;
  rec.found = true;
  rec.value = rs.rows[0]["value"];
  rec.config = rs.rows[0]["config"];
  rec.status = rs.rows[0]["status"];
  return rec;
}

ModuleTarget ModuleUrl(const std::string& recordValue) {
  std::string p = baselib::json::GetValue(recordValue, "module");
  // Backslashes go first, so that a path stored as "\/pay\/demo" passes the prefix tests below as
  // "/pay/demo".
  std::erase(p, '\\');
  ModuleTarget t;
  if (p.starts_with("http")) {
    t.url = p;
    return t;
  }
  if (!p.starts_with("/")) p = "/" + p;
  // A path without a dot is taken as a directory: "pay/demo" becomes "/pay/demo/", while
  // "pay/demo.php" becomes "/pay/demo.php".
  if (p.find('.') == std::string::npos && !p.ends_with("/")) p += "/";
  t.path = p;
  t.url = ZD::GetSelfURL() + p;
  t.hostHeader = ZD::GetMainHost();
  return t;
}

std::string SigningKey(const std::string& recordValue) {
  std::string key = baselib::json::GetValue(recordValue, "encryption_key");
  return key.empty() ? ZD::GetenKey() : key;
}

void DropEndpointKeys(ModuleMap& map) {
  std::erase_if(map, [](const auto& kv) { return kv.first.starts_with("zerdak_"); });
}

std::string ReplyCacheKey(const std::string& kind, const std::string& id, const std::string& action,
                          const std::string& subaction) {
  // A reused reply of these would repeat a payment address for a new order,
  // skip a sending, or carry one record's answer over to another.
  static const std::set<std::string> kProduct = {
      "order_service", "activate_service", "renew_service", "update_service", "remove_service",
      "upgrade_service", "update_service_data", "upgrade", "custom_action", "testapi",
      "send_sms", "send_email", "verification_code"};
  static const std::set<std::string> kPayment = {"get_url", "getpay"};
  static const std::set<std::string> kSms = {"send"};
  static const std::set<std::string> kRealname = {"verifiedsubmit", "verifiedquery"};
  // An unrecognised kind is held to the product list. The kind only selects the list and is not
  // part of the key.
  const std::set<std::string>* never = kind == "payment" ? &kPayment
                                       : kind == "sms"   ? &kSms
                                       : kind == "certification" ? &kRealname
                                                                 : &kProduct;
  if (never->count(action)) return "";
  return "is_module_" + id + "_" + action + "_" + subaction;
}

baselib::network::HttpResult ModulePostData(const std::string& url, const ModuleMap& map, int timeoutSeconds,
                                            std::string_view hostHeader) {
  return baselib::network::ModulePostData(url, map, timeoutSeconds, hostHeader);
}

std::string NotAModuleReplyText(long status) {
  return "-1|Module request failed: HTTP " + std::to_string(status);
}

std::string PostAndReply(const std::string& url, const std::string& hostHeader, const ModuleMap& map,
                         const std::string& cacheKey) {
  baselib::network::HttpResult res = ModulePostData(url, map, ZD::GetModulePostSeconds(), hostHeader);
  if (!res.error.empty()) {
    baselib::common::Log("module request to ", url, " failed: ", res.error);
    return "-1|" + res.error;
  }
  // Checked before the body is looked at, so that an error page is never cached, whatever its text
  // begins with.
  if (res.status != 200) {
    baselib::common::Log("module request to ", url, " answered HTTP ", res.status);
    return NotAModuleReplyText(res.status);
  }
  const std::string& reply = res.body;
  // The prefix is kept: "Error:no stock" becomes "-1|Error:no stock".
  if (reply.size() > 5 && reply.starts_with("Error:")) return "-1|" + reply;
  if (reply.size() > 5 && reply.starts_with("Cache:")) {
    std::string rest = reply.substr(6);
    // "Cache:ok" stores and returns "ok"; a bare "Cache:" returns an empty text and stores
    // nothing, so an empty reply is never served from the cache.
    if (!cacheKey.empty() && !rest.empty()) ZD::Add_Cache0(cacheKey, rest);
    return rest;
  }
  return reply;
}

std::string Get(const ModuleMap& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? "" : it->second;
}

}  // namespace rModule
