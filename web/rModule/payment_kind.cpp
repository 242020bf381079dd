// getPaymentResponse: payment modules (top-up addresses and their settings page).
#include <string>

#include "baselib/common/patterns.h"
#include "baselib/encryption/encryption.h"
#include "web/ZD/value_cache.h"
#include "web/rModule/action.h"
#include "web/rModule/bridge_steps.h"

namespace rModule {

std::string getPaymentResponse(baselib::http::ResponseWriter&, baselib::http::Request&, ModuleMap& map) {
  DropEndpointKeys(map);
  const std::string action = Get(map, "action");
  const std::string subaction = Get(map, "subaction");
  const std::string pmid = Get(map, "pmid");
  if (!baselib::common::IsNum(pmid)) return "-1|Invalid payment method";
  // The record is read before the cache is asked, so a pmid without a usable record is refused
  // whatever replies are stored.
  ModuleRecord rec = ReadModuleRecord(pmid, 1);
  if (!rec.error.empty()) return "-1|" + rec.error;
  if (!rec.found || rec.value.empty()) return "-1|Invalid payment method";
  ModuleTarget target = ModuleUrl(rec.value);

  std::string cacheKey = ReplyCacheKey("payment", pmid, action, subaction);
  if (!cacheKey.empty()) {
    std::string cached = ZD::Cache0(cacheKey);
    if (!cached.empty()) return cached;
  }
  // A disabled payment module still shows its settings page, but takes no payment.
  bool pays = action == "get_url" || action == "getpay";
  if (pays && rec.status != "1" && rec.status != "2") return "-1|Invalid payment method";

  std::string key = SigningKey(rec.value);
  std::string sign;
  if (pays) {
    // A payment is signed over its order and amount, not its action: orderid 12, amount 50 and
    // pmid 3 hash "1250" + key + "3". Changing either value in the map after this point would
    // break the sign.
    sign = baselib::encryption::Md5_default(Get(map, "orderid") + Get(map, "amount") + key + pmid);
  } else if (!action.empty()) {
    sign = baselib::encryption::Md5_default(action + subaction + key + pmid);
  }
  // These overwrite whatever the caller put under the same keys. The map is the caller's own, so
  // the values remain in it after the call.
  map["resellerMode"] = "0";
  map["resellerID"] = "0";
  map["sign"] = sign;
  return PostAndReply(target.url, target.hostHeader, map, cacheKey);
}

}  // namespace rModule
