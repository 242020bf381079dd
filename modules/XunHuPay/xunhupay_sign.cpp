/*
 * Writes the fields out as text and hashes it with the app secret at the end, for orders and
 * notifications alike. The sorted map behind Fields supplies the order of the names.
 */
#include "modules/XunHuPay/xunhupay_sign.h"

#include "baselib/encryption/encryption.h"

namespace xunhupay {
namespace {

// notification: the gateway's rule, which leaves out the hash and the
// fields without a value.
std::string Signed(const Fields& fields, const std::string& appsecret, bool notification) {
  std::string text;
  for (const auto& [name, value] : fields) {
    if (notification && (name == "hash" || value.empty())) continue;
    text += name + "=" + value + "&";
  }
  // Drops the "&" left by the loop. With a=1 and an empty b, an order gives "a=1&b=" and a
  // notification "a=1".
  size_t start = text.find_first_not_of('&');
  text = start == std::string::npos ? std::string() : text.substr(start, text.find_last_not_of('&') - start + 1);
  return baselib::encryption::Md5_default(text + appsecret);
}

}  // namespace

std::string Sign(const std::string& appid, const std::string& appsecret, Fields order) {
  order["appid"] = appid;
  return Signed(order, appsecret, false);
}

std::string NotificationHash(const Fields& fields, const std::string& appsecret) {
  return Signed(fields, appsecret, true);
}

std::string NonceFor(const std::string& appid, const std::string& random, const std::string& tradeOrderId) {
  // Of the digest's 32 characters, those at indexes 2 to 9 are kept.
  return random + "_" + baselib::encryption::Md5_default(appid + random + tradeOrderId).substr(2, 8);
}

}  // namespace xunhupay
