#include "modules/common/bridge_sign.h"

#include "baselib/common/patterns.h"
#include "baselib/encryption/encryption.h"
#include "modules/common/request_frame.h"

namespace modules::common {
std::string ProductSign(const std::string& moduleID, const std::string& key, const std::string& userID,
                        const std::string& action) {
  return baselib::encryption::Md5_default(moduleID + key + userID + action);
}

bool ProductSignMatches(const std::map<std::string, std::string>& args, const std::string& key) {
  if (key.empty()) return false;
  // The bridge signs a user id that is no number as "0".
  std::string userID = Get(args, "userID");
  if (!baselib::common::IsNum(userID)) userID = "0";
  const std::string want = ProductSign(Get(args, "moduleID"), key, userID, Get(args, "action"));
  return baselib::encryption::ConstantTimeEquals(Get(args, "sign"), want);
}

}  // namespace modules::common
