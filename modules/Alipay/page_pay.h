#pragma once
// The web payment: a signed address of the gateway's payment page
// ("alipay.trade.page.pay"), which the payer's browser opens. Nothing is
// sent to the gateway until then.
#include <string>

#include "modules/alipay_openapi/alipay_service.h"

namespace alipayweb {

struct PagePayAddress {
  std::string url;    // the signed address
  std::string error;  // "-1|" + the signing error; url empty then
};

// The page-payment parameters of the filled client (notify_url and
// return_url), signed, as the gateway address with their query.
PagePayAddress DoPay(const alipay::AlipayService& client);

}  // namespace alipayweb
