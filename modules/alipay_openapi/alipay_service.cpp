/*
 * Prepares, signs and sends calls to the gateway. A call starts from CommonParameters, gains its
 * biz_content, is signed by GenSign and leaves by PostToGateway or as a SignedQueryAddress;
 * Check_DoPay walks the query path in full. The keys must be loaded before signing or verifying,
 * as both read them from the object.
 */
#include "modules/alipay_openapi/alipay_service.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "baselib/common/time_forms.h"
#include "modules/alipay_openapi/key_text.h"

namespace alipay {

std::string GatewayFromSetting(const std::string& configured) {
  if (configured.starts_with("https://") || configured.starts_with("http://")) return configured;
  return kDefaultGateway;
}

std::string AlipayService::SetRsaPrivateKey(std::string_view keyText) {
  // The pasted text is brought into one framed layout before parsing, so a bare key body and one
  // with its begin and end lines reach the parser alike.
  KeyResult r = ParsePrivateKey(FormatPrivateKey(keyText));
  if (!r.error.empty()) return r.error;
  rsaPrivateKey_ = std::move(r.key);
  return "";
}

std::string AlipayService::SetAlipayPublicKey(std::string_view keyText) {
  KeyResult r = ParsePublicKey(FormatPublicKey(keyText));
  if (!r.error.empty()) return r.error;
  alipayPublicKey_ = std::move(r.key);
  return "";
}

// Callers can tell an error by its prefix, since Base64 text contains neither "-" nor "|".
std::string AlipayService::GenSign(const Params& params) const {
  SignResult r = Rsa2Sign(RequestSignContent(params), rsaPrivateKey_.get());
  return r.error.empty() ? r.signature : "-1|" + r.error;
}

VerifyResult AlipayService::VerifySign(const Params& notification) const {
  auto sign = notification.find("sign");
  return verifyData(NotificationSignContent(notification), sign == notification.end() ? "" : sign->second,
                    alipayPublicKey_.get());
}

Params AlipayService::CommonParameters(std::string_view method, bool withFormat) const {
  Params p;
  p["app_id"] = appId_;
  p["method"] = std::string(method);
  if (withFormat) p["format"] = "JSON";
  p["charset"] = charset_;
  p["sign_type"] = "RSA2";
  p["timestamp"] = baselib::common::ConvertToLoaclTimeString();
  p["version"] = "1.0";
  // Unset addresses are left out altogether, so no empty members are sent.
  if (!notifyUrl_.empty()) p["notify_url"] = notifyUrl_;
  if (!returnUrl_.empty()) p["return_url"] = returnUrl_;
  return p;
}

std::string AlipayService::GatewayUrl() const { return gateway_ + "?charset=" + charset_; }

std::string AlipayService::SignedQueryAddress(const Params& params) const {
  std::string url = GatewayUrl();
  // Only values are escaped; names go in as they are and must already be fit for a URL.
  for (const auto& [name, value] : params) {
    url += "&" + name + "=" + baselib::network::QueryEscape(value);
  }
  return url;
}

baselib::network::HttpResult AlipayService::PostToGateway(const Params& params) const {
  return baselib::network::ModulePostData(GatewayUrl(), params, kGatewaySeconds);
}

baselib::network::HttpResult AlipayService::Check_DoPay() const {
  Params p = CommonParameters("alipay.user.certify.open.query", false);
  p["biz_content"] = BizContent({{"certify_id", certify_id_}});
  // The signature is made while the map has no sign member and over unescaped values; escaping
  // happens later, when the address is built.
  std::string sign = GenSign(p);
  if (sign.rfind("-1|", 0) == 0) return {"-1|生成sign失败", "", 0};
  p["sign"] = sign;
  return baselib::network::ModuleGetData(SignedQueryAddress(p), {}, kGatewaySeconds);
}

std::string BizContent(const Params& members) {
  nlohmann::json object = nlohmann::json::object();
  for (const auto& [name, value] : members) object[name] = value;
  // With the replace handler, invalid UTF-8 in a value becomes the replacement character instead
  // of making dump throw.
  return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string TotalAmountText(double amount) {
  char buf[64];
  // Rounds to two places: 12.5 gives "12.50" and 3 gives "3.00".
  std::snprintf(buf, sizeof buf, "%.2f", amount);
  return buf;
}

}  // namespace alipay
