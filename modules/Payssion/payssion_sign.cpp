/*
 * Builds the text each signature is taken over and hashes it. Both signing functions pass their
 * values, in a fixed order, to one joining helper; the notification's list differs only by state
 * before the secret key.
 */
#include "modules/Payssion/payssion_sign.h"

#include <initializer_list>
#include <string_view>

#include "baselib/encryption/encryption.h"

namespace payssion {
namespace {

// An empty part still gets its separator, so values cannot shift places: "a", "", "b" are hashed
// as "a||b".
std::string Md5OfJoined(std::initializer_list<std::string_view> parts) {
  std::string text;
  size_t n = 0;
  for (std::string_view part : parts) {
    if (n++ > 0) text += '|';
    text += part;
  }
  return baselib::encryption::Md5_default(text);
}

}  // namespace

std::string ApiSig(const std::string& apiKey, const std::string& pmId, const std::string& amount,
                   const std::string& currency, const std::string& orderId, const std::string& secretKey) {
  return Md5OfJoined({apiKey, pmId, amount, currency, orderId, secretKey});
}

std::string NotifySig(const std::string& apiKey, const std::string& pmId, const std::string& amount,
                      const std::string& currency, const std::string& orderId, const std::string& state,
                      const std::string& secretKey) {
  return Md5OfJoined({apiKey, pmId, amount, currency, orderId, state, secretKey});
}

}  // namespace payssion
