#include "modules/common/bridge_sign.h"

#include "baselib/common/patterns.h"
#include "baselib/encryption/encryption.h"

namespace modules::common {
namespace {

std::string Value(const std::map<std::string, std::string>& args, const std::string& key) {
  auto it = args.find(key);
  return it == args.end() ? std::string() : it->second;
}

}  // namespace

std::string ProductSign(const std::string& moduleID, const std::string& key, const std::string& userID,
                        const std::string& action) {
  return baselib::encryption::Md5_default(moduleID + key + userID + action);
}

bool ProductSignMatches(const std::map<std::string, std::string>& args, const std::string& key) {
  if (key.empty()) return false;
  // The bridge signs a user id that is no number as "0".
  std::string userID = Value(args, "userID");
  if (!baselib::common::IsNum(userID)) userID = "0";
  const std::string want = ProductSign(Value(args, "moduleID"), key, userID, Value(args, "action"));
  return baselib::encryption::ConstantTimeEquals(Value(args, "sign"), want);
}

}  // namespace modules::common
