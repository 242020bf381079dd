/*
 * Builds the gateway's certification calls and reads its answers. DoPay signs and sends the
 * initialize call, takes certify_id from the answer, has CertifyPageAddress sign a second set of
 * parameters around that id and draws the resulting address as a QR code. QueryReply interprets
 * the answer to a later query. Both read through AnswerMember, which gives "" for what it cannot
 * find, so a missing member fails a comparison instead of throwing.
 */
#include "modules/AlipayVerifi/certify_open.h"

#include <nlohmann/json.hpp>

#include "baselib/common/patterns.h"
#include "baselib/network/http_client.h"
#include "modules/alipay_openapi/qr_png.h"

namespace alipayverifi {
namespace {

constexpr const char* kInitialize = "alipay.user.certify.open.initialize";
constexpr const char* kCertify = "alipay.user.certify.open.certify";
constexpr const char* kQuery = "alipay.user.certify.open.query";
constexpr int kQrPixels = 256;

// Names and numbers as typed may hold bytes that are not UTF-8: they are
// replaced rather than refused, so that the gateway says what it makes of them.
std::string Compact(const nlohmann::json& value) {
  // An indent of -1 keeps the object on one line; with the library's default error handler, dump
  // would throw on bytes that are not UTF-8.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One of the module's own objects, parsed back to be nested; an object
// that does not parse is nested as an empty one rather than as raw text.
nlohmann::json Nested(const std::string& objectText) {
  auto parsed = nlohmann::json::parse(objectText, nullptr, false);
  return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

std::string IdentityParam(const std::string& realname, const std::string& idcard, const std::string& phone) {
  nlohmann::json p = {{"identity_type", "CERT_INFO"},
                      {"cert_name", realname},
                      {"cert_type", "IDENTITY_CARD"},
                      {"cert_no", idcard},
                      {"phone_no", phone}};
  return Compact(p);
}

std::string InitializeBizContent(const alipay::AlipayService& client) {
  // The client holds both objects as texts. Put in unparsed, they would be written as quoted,
  // escaped strings instead of nested objects.
  nlohmann::json biz = {{"outer_order_no", client.outer_order_no()},
                        {"biz_code", "FACE"},
                        {"identity_param", Nested(client.identity_param())},
                        {"merchant_config", Nested(client.merchant_config())}};
  return Compact(biz);
}

std::string AnswerMember(const std::string& body, const std::string& method, const std::string& name) {
  auto answer = nlohmann::json::parse(body, nullptr, false);
  if (!answer.is_object()) return "";
  std::string responseName = method;
  // For example, "alipay.user.certify.open.query" leads to
  // "alipay_user_certify_open_query_response".
  for (char& c : responseName) {
    if (c == '.') c = '_';
  }
  responseName += "_response";
  // This points into answer and copies nothing, so answer must stay alive and unchanged until the
  // member has been read.
  const nlohmann::json* where = &answer;
  auto response = answer.find(responseName);
  if (response != answer.end() && response->is_object()) where = &*response;
  auto member = where->find(name);
  if (member == where->end()) return "";
  if (member->is_string()) return member->get<std::string>();
  // A code sent as the number 10000 thus becomes "10000" and passes the callers' text comparisons.
  if (member->is_number()) return member->dump();
  return "";
}

CertifyAddress CertifyPageAddress(const alipay::AlipayService& client, const std::string& certifyId) {
  alipay::Params p = client.CommonParameters(kCertify, false);
  p["biz_content"] = alipay::BizContent({{"certify_id", certifyId}});
  std::string sign = client.GenSign(p);
  if (sign.starts_with("-1|")) return {"", true};
  p["sign"] = sign;
  std::string url = client.gateway() + "?";
  bool first = true;
  for (const auto& [name, value] : p) {
    // Escaping comes after signing: GenSign was given the plain values. Names are written as they
    // stand.
    url += (first ? "" : "&") + name + "=" + baselib::network::QueryEscape(value);
    first = false;
  }
  return {url, false};
}

std::string DoPay(const alipay::AlipayService& client) {
  alipay::Params p = client.CommonParameters(kInitialize, false);
  p["biz_content"] = InitializeBizContent(client);
  std::string sign = client.GenSign(p);
  if (sign.starts_with("-1|")) return "-1|生成sign失败";
  p["sign"] = sign;
  auto answer = baselib::network::ModuleGetData(client.SignedQueryAddress(p), {}, alipay::kGatewaySeconds);
  if (!answer.error.empty()) return "-1|" + answer.error;
  const std::string code = AnswerMember(answer.body, kInitialize, "code");
  // An answer that is no JSON object gives an empty code and msg, so the reply is then "-1|Error
  // Code:,Msg:".
  if (code != "10000") return "-1|Error Code:" + code + ",Msg:" + AnswerMember(answer.body, kInitialize, "msg");
  const std::string certifyId = AnswerMember(answer.body, kInitialize, "certify_id");
  // Without an id there is nothing the client could complete or ask after.
  if (certifyId.empty()) return "-1|Error Code:" + code + ",Msg:certify_id missing";

  // The page address needs a signature of its own, which can be made only now that the gateway has
  // given the id.
  CertifyAddress address = CertifyPageAddress(client, certifyId);
  if (address.signFailed) return "-1|生成sign2失败";
  auto png = alipay::QrCodePng(address.url, kQrPixels);
  if (!png.error.empty()) return "-1|" + png.error;
  return "2|" + certifyId + "|" + alipay::PngDataUrl(png.png);
}

std::string QueryReply(const std::string& body) {
  const std::string code = AnswerMember(body, kQuery, "code");
  // Separates an answer without a usable code from a refusal by the gateway, whose code and msg
  // are passed on below.
  if (!baselib::common::IsNum(code)) return "-1|实名模块状态异常";
  if (code != "10000") return "-1|Error Code:" + code + ",Msg:" + AnswerMember(body, kQuery, "msg");
  // Only the text "T" counts as passed: for a JSON true, AnswerMember gives "", and the reply is
  // the empty "not yet".
  return AnswerMember(body, kQuery, "passed") == "T" ? "0" : "";
}

}  // namespace alipayverifi
