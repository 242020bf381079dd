#pragma once
// The two signatures of the Payssion gateway, both lower-case hex MD5 of
// values joined by "|" with the merchant's secret key last: api_sig on a
// payment address (made here) and notify_sig on a notification (checked
// here). Only the gateway and the merchant know the secret key.
#include <string>

namespace payssion {

// api_key|pm_id|amount|currency|order_id|secret_key
std::string ApiSig(const std::string& apiKey, const std::string& pmId, const std::string& amount,
                   const std::string& currency, const std::string& orderId, const std::string& secretKey);

// api_key|pm_id|amount|currency|order_id|state|secret_key
std::string NotifySig(const std::string& apiKey, const std::string& pmId, const std::string& amount,
                      const std::string& currency, const std::string& orderId, const std::string& state,
                      const std::string& secretKey);

}  // namespace payssion
