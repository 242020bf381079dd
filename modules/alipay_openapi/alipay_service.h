#pragma once
// AlipayService: the client of the Alipay open platform's gateway that a
// module makes afresh for one action call, fills from the module
// configuration and the request, uses for one gateway call (or one
// notification check) and drops. It holds the merchant application's id,
// its private key (signs every request) and the gateway's public key
// (checks the gateway's notifications).
#include <string>
#include <string_view>

#include "baselib/network/http_client.h"
#include "modules/alipay_openapi/rsa2_signature.h"
#include "modules/alipay_openapi/rsa_keys.h"

namespace alipay {

// The gateway's public address.
inline constexpr const char* kDefaultGateway = "https://openapi.alipay.com/gateway.do";

// The gateway a module's settings name (member "gateway"): the configured
// address when it is an http(s) address, else the public gateway.
std::string GatewayFromSetting(const std::string& configured);

// How long one gateway call may take: well inside the panel's limit on the
// whole module call.
inline constexpr int kGatewaySeconds = 10;

class AlipayService {
 public:
  // The gateway is the public one until SetGateway names another.
  AlipayService() = default;

  void SetAppId(std::string value) { appId_ = std::move(value); }
  void SetNotifyUrl(std::string value) { notifyUrl_ = std::move(value); }
  void SetReturnUrl(std::string value) { returnUrl_ = std::move(value); }
  void SetCharset(std::string value) { charset_ = std::move(value); }
  void SetOutTradeNo(std::string value) { outTradeNo_ = std::move(value); }
  void SetOrderName(std::string value) { orderName_ = std::move(value); }
  void SetTotalFee(double value) { totalFee_ = value; }
  void Outer_order_no(std::string value) { outer_order_no_ = std::move(value); }
  void Identity_param(std::string value) { identity_param_ = std::move(value); }
  void Merchant_config(std::string value) { merchant_config_ = std::move(value); }
  void Certify_id(std::string value) { certify_id_ = std::move(value); }
  void SetGateway(std::string address) { gateway_ = std::move(address); }

  // Load a key text as an administrator pastes it (see key_text.h; the
  // module reads it from its settings with JSON escapes undone, so a key
  // saved with its line breaks loads). Returns the error text (empty on
  // success); on error the key held before stays.
  std::string SetRsaPrivateKey(std::string_view keyText);
  std::string SetAlipayPublicKey(std::string_view keyText);

  const std::string& appId() const { return appId_; }
  const std::string& notifyUrl() const { return notifyUrl_; }
  const std::string& returnUrl() const { return returnUrl_; }
  const std::string& charset() const { return charset_; }
  const std::string& outTradeNo() const { return outTradeNo_; }
  const std::string& orderName() const { return orderName_; }
  double totalFee() const { return totalFee_; }
  const std::string& outer_order_no() const { return outer_order_no_; }
  const std::string& identity_param() const { return identity_param_; }
  const std::string& merchant_config() const { return merchant_config_; }
  const std::string& certify_id() const { return certify_id_; }
  const std::string& gateway() const { return gateway_; }
  bool HasPrivateKey() const { return rsaPrivateKey_ != nullptr; }
  bool HasPublicKey() const { return alipayPublicKey_ != nullptr; }

  // The Base64 RSA2 signature of the parameters (RequestSignContent), or
  // "-1|" + the error text.
  std::string GenSign(const Params& params) const;
  // True when the map's `sign` is the gateway's signature of its other
  // members (NotificationSignContent). The caller passes the notification
  // decoded and without members of its own.
  VerifyResult VerifySign(const Params& notification) const;

  // The members every gateway call carries: app_id, method, charset,
  // sign_type "RSA2", timestamp (local time), version "1.0", format "JSON"
  // when withFormat, and notify_url / return_url when they are set.
  Params CommonParameters(std::string_view method, bool withFormat) const;
  // The gateway with the query "?charset=" + charset.
  std::string GatewayUrl() const;
  // GatewayUrl, then "&" + name + "=" + escaped value for every parameter.
  std::string SignedQueryAddress(const Params& params) const;
  // POSTs the parameters to GatewayUrl as a form (names in ascending order).
  baselib::network::HttpResult PostToGateway(const Params& params) const;

  // Asks the gateway for the result of the certification certify_id:
  // builds and signs the query call and GETs its signed address. The reply
  // is the answer's body; a signing failure is the reply
  // "-1|生成sign失败", a transport failure the error.
  baselib::network::HttpResult Check_DoPay() const;

 private:
  std::string appId_;
  std::string notifyUrl_;
  std::string returnUrl_;
  std::string charset_ = "utf-8";
  RsaKey rsaPrivateKey_;
  RsaKey alipayPublicKey_;
  double totalFee_ = 0;
  std::string outTradeNo_;
  std::string orderName_;
  std::string outer_order_no_;
  std::string identity_param_;
  std::string merchant_config_;
  std::string certify_id_;
  std::string gateway_ = kDefaultGateway;
};

// A compact JSON object of text members in ascending order of name, other
// characters than those JSON must escape written as UTF-8: the form of
// every biz_content.
std::string BizContent(const Params& members);

// An amount as the gateway reads it: exactly two decimals.
std::string TotalAmountText(double amount);

}  // namespace alipay
