// The payment modules' notification checks: a notification's fields (the
// url-encoded first line) hashed and signed as XunHuPay, Payssion and the
// Alipay open API check them, the product bridge's signature check, and the
// Alipay public key (the rest, as PEM) with an RSA2 signature over the
// signed content. Garbage in any part must only fail a check.
#include <map>
#include <string>

#include "baselib/http/url_encoding.h"
#include "fuzz/fuzz_input.h"
#include "modules/Payssion/payssion_sign.h"
#include "modules/XunHuPay/xunhupay_sign.h"
#include "modules/alipay_openapi/rsa2_signature.h"
#include "modules/alipay_openapi/rsa_keys.h"
#include "modules/common/bridge_sign.h"

namespace {

std::string Member(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = zdfuzz::AsText(data, size);
  std::string_view body = zdfuzz::TakeLine(rest);
  baselib::http::Values values;
  (void)baselib::http::DecodeUrlEncoded(body, values);
  std::map<std::string, std::string> fields;
  for (const auto& [k, v] : values) {
    if (!v.empty()) fields.emplace(k, v.front());
  }

  (void)xunhupay::NotificationHash(fields, Member(fields, "secret"));
  (void)xunhupay::NonceFor(Member(fields, "appid"), Member(fields, "nonce_str"), Member(fields, "trade_order_id"));
  (void)payssion::NotifySig(Member(fields, "api_key"), Member(fields, "pm_id"), Member(fields, "amount"),
                            Member(fields, "currency"), Member(fields, "order_id"), Member(fields, "state"),
                            Member(fields, "secret"));
  (void)modules::common::ProductSignMatches(fields, Member(fields, "key"));
  (void)modules::common::ProductSignMatches(fields, "");

  std::string content = alipay::NotificationSignContent(fields);
  alipay::KeyResult key = alipay::ParsePublicKey(rest);
  if (key.key) (void)alipay::verifyData(content, Member(fields, "sign"), key.key.get());
  (void)alipay::ParsePrivateKey(rest);
  return 0;
}
