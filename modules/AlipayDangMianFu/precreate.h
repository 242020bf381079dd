#pragma once
// The face-to-face pre-order at the Alipay gateway ("alipay.trade.precreate"):
// the gateway answers with the payment address that the payer's app scans.
#include <string>

#include "modules/alipay_openapi/alipay_service.h"

namespace dangmianfu {

struct GatewayAnswer {
  std::string body;        // the gateway's answer (status 200 only)
  std::string error;       // transport failure, or the status when not 200
  bool signFailed = false;  // the request could not be signed; nothing was sent
};

// Builds the pre-order of the filled client (notify_url, no return_url),
// signs it and POSTs it to the gateway as a form.
GatewayAnswer DoPay(const alipay::AlipayService& client);

// The reply of get_url for the gateway's answer: "0|" + reference +
// "|data:image/png;base64,..." (a 256-pixel QR code of qr_code) when the
// pre-order is made, else the failure text.
std::string PrecreateReply(const GatewayAnswer& answer, const std::string& reference);

}  // namespace dangmianfu
