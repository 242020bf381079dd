#pragma once
// The signature the panel's module bridge puts on a product module's
// request: lower-case hex MD5 of moduleID + K + userID + action.
#include <map>
#include <string>

namespace modules::common {

// The signature for these parts and key.
std::string ProductSign(const std::string& moduleID, const std::string& key, const std::string& userID,
                        const std::string& action);

// True when the request map's sign is the product signature under key
// (compared in constant time; an empty key never matches).
bool ProductSignMatches(const std::map<std::string, std::string>& args, const std::string& key);

}  // namespace modules::common
