/*
 * Drops cached values that a settings change has made outdated. ClearCacheAction maps a settings
 * type to cache groups and clears only those, while ClearCTC walks the registered keys, deletes
 * them one by one unless KeptByFullClear holds them back, and then reports success in the reply.
 */
#include "web/rAdmin/cache_clear.h"

#include <initializer_list>

#include "baselib/common/reply.h"
#include "baselib/common/time_forms.h"
#include "web/ZD/value_cache.h"

namespace rAdmin {
namespace {

void ClearGroups(std::initializer_list<const char*> groups) {
  for (const char* group : groups) ZD::ClearIsCacheValue(group);
}

}  // namespace

// A type outside the branches clears nothing and still gives "0". Type "3" clears js_plugin and
// module, where "2" clears js_plugin alone.
std::string ClearCacheAction(const std::string& settingsType) {
  if (settingsType == "2") {
    ClearGroups({"js_plugin"});
  } else if (settingsType == "3") {
    ClearGroups({"js_plugin", "module"});
  } else if (settingsType == "1" || settingsType == "4" || settingsType == "5") {
    // Payment, SMS and certification modules: their cached replies were
    // made with the old settings.
    ClearGroups({"module"});
  } else if (settingsType == "6" || settingsType == "7" || settingsType == "8") {
    ClearGroups({"menu"});
  } else if (settingsType == "11") {
    ClearGroups({"tp_backend", "config"});
  } else if (settingsType == "12") {
    ClearGroups({"config", "tp_frontend"});
  }
  return "0";
}

bool KeptByFullClear(const std::string& key) {
  return key == "is_enKey" || key.starts_with("is_banned_user_id_");
}

std::string ClearCTC(baselib::http::ResponseWriter& w, baselib::http::Request&) {
  // Only keys starting with "is" are candidates, so the exceptions, which share that prefix, need
  // their own test.
  for (const std::string& key : ZD::RegisteredCacheKeys()) {
    if (key.starts_with("is") && !KeptByFullClear(key)) ZD::Delete_Cache(key);
  }
  w.Write(baselib::common::ShowMessage("Cache refresh success!", "?c=admin&" + baselib::common::Get_time_yymmddhhssmm()));
  return "";
}

}  // namespace rAdmin
