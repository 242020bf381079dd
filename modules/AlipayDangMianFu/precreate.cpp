/*
 * Makes the pre-order call and words its outcome in two stages. DoPay signs and posts the
 * parameters and records the result in a GatewayAnswer, whose body is filled only for status 200.
 * PrecreateReply then checks that record and the JSON step by step, so each failure ends in a
 * "-1|" text and only a complete answer reaches the QR code.
 */
#include "modules/AlipayDangMianFu/precreate.h"

#include <nlohmann/json.hpp>

#include "modules/alipay_openapi/qr_png.h"

namespace dangmianfu {
namespace {

constexpr const char* kInterfaceError = "-1|支付接口错误";
constexpr int kQrPixels = 256;

// A member's text, or "" when it is absent or not a text.
std::string Text(const nlohmann::json& object, const char* name) {
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

GatewayAnswer DoPay(const alipay::AlipayService& client) {
  alipay::Params p = client.CommonParameters("alipay.trade.precreate", true);
  p["biz_content"] = alipay::BizContent({{"out_trade_no", client.outTradeNo()},
                                         {"subject", client.orderName()},
                                         {"total_amount", alipay::TotalAmountText(client.totalFee())}});
  std::string sign = client.GenSign(p);
  GatewayAnswer answer;
  if (sign.starts_with("-1|")) {
    answer.signFailed = true;
    // Drops the three characters of the "-1|" prefix, so "-1|bad key" is stored as "bad key".
    answer.error = sign.substr(3);
    return answer;
  }
  p["sign"] = sign;
  auto r = client.PostToGateway(p);
  if (!r.error.empty()) {
    answer.error = r.error;
  } else if (r.status != 200) {
    answer.error = "HTTP status " + std::to_string(r.status);
  } else {
    answer.body = std::move(r.body);
  }
  return answer;
}

std::string PrecreateReply(const GatewayAnswer& answer, const std::string& reference) {
  // Tested before error, because a signing failure sets error too and would otherwise be reported
  // as a gateway request error.
  if (answer.signFailed) return kInterfaceError;
  if (!answer.error.empty()) return "-1|请求网关错误：" + answer.error;
  // With exceptions turned off, text that does not parse gives a discarded value, which is no
  // object and is refused by the next check.
  auto body = nlohmann::json::parse(answer.body, nullptr, false);
  if (!body.is_object()) return kInterfaceError;
  auto response = body.find("alipay_trade_precreate_response");
  if (response == body.end() || !response->is_object()) return kInterfaceError;
  auto code = response->find("code");
  // The comparison below is with a text, so a code sent as the number 10000 is refused here.
  if (code == response->end() || !code->is_string()) return kInterfaceError;
  if (*code != "10000") return "-1|" + Text(*response, "msg") + " : " + Text(*response, "sub_msg");
  auto qr = response->find("qr_code");
  if (qr == response->end() || !qr->is_string()) return kInterfaceError;
  auto png = alipay::QrCodePng(qr->get<std::string>(), kQrPixels);
  if (!png.error.empty()) return "-1|" + png.error;
  return "0|" + reference + "|" + alipay::PngDataUrl(png.png);
}

}  // namespace dangmianfu
