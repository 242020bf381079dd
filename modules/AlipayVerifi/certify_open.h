#pragma once
// The gateway's face certification calls: opening a certification
// ("alipay.user.certify.open.initialize"), the signed address of its page
// ("alipay.user.certify.open.certify", turned into a QR code, never sent),
// and the reading of the gateway's answers to these calls and to the query.
#include <string>

#include "modules/alipay_openapi/alipay_service.h"

namespace alipayverifi {

// identity_param: the person as the gateway certifies him. Every member is
// a JSON text, escaped as JSON requires, so that no name or number can add
// members or end the object.
std::string IdentityParam(const std::string& realname, const std::string& idcard, const std::string& phone);

// merchant_config: no return address (the client confirms in the panel).
inline constexpr char kMerchantConfig[] = R"({"return_url":""})";

// The initialize call's biz_content: outer_order_no and biz_code "FACE" as
// texts, identity_param and merchant_config (the client's objects, made by
// this module) nested as objects.
std::string InitializeBizContent(const alipay::AlipayService& client);

// The reply to a submission from the filled client (outer_order_no,
// identity_param, merchant_config set): opens the certification and makes
// the QR code of its page. "2|" + certify_id + "|data:image/png;base64,..."
// or the failure text.
std::string DoPay(const alipay::AlipayService& client);

// The certification page's address: the gateway without its query, "?",
// then every signed parameter of the certify call (charset once among
// them), values query-escaped. "" with error set when signing fails.
struct CertifyAddress {
  std::string url;
  bool signFailed = false;
};
CertifyAddress CertifyPageAddress(const alipay::AlipayService& client, const std::string& certifyId);

// A member of the gateway's answer to method: read from the answer's
// "<method with '_' for '.'>_response" object, else from the top level; a
// text as it stands, a number in its decimal form; "" when the answer is no
// JSON object or lacks the member.
std::string AnswerMember(const std::string& body, const std::string& method, const std::string& name);

// The reply to a query from the gateway's answer: "0" when code is "10000"
// and passed is "T"; "" when code is "10000" otherwise; "-1|Error Code:" +
// code + ",Msg:" + msg for another number; "-1|实名模块状态异常" when code
// is missing or no number.
std::string QueryReply(const std::string& body);

}  // namespace alipayverifi
