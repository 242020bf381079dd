#pragma once
// The signatures of the XunHuPay gateway: the hash of a payment order, the
// hash of a notification and the nonce that ties a notification to the
// payment order this module made.
#include <map>
#include <string>

namespace xunhupay {

using Fields = std::map<std::string, std::string>;

// The hash of a payment order: appid set in the order, then every member in
// ascending byte order of the names as name=value joined by "&" (empty
// values included), the app secret appended, lower-case hex MD5.
std::string Sign(const std::string& appid, const std::string& appsecret, Fields order);

// The hash the gateway puts on a notification: as Sign over the decoded
// fields, leaving out `hash` itself and the fields without a value.
std::string NotificationHash(const Fields& fields, const std::string& appsecret);

// The nonce of a payment order: R, "_" and the eight characters from the
// third on of MD5(appid + R + trade_order_id).
std::string NonceFor(const std::string& appid, const std::string& random, const std::string& tradeOrderId);

}  // namespace xunhupay
