#pragma once
// The steps the two Alipay payment modules share: the client filled for a
// top-up (get_url up to the gateway call) and the booking of the gateway's
// notification. Each module adds its own gateway call and texts.
#include <string>

#include "modules/alipay_openapi/alipay_service.h"
#include "modules/common/module_frame.h"

namespace alipay {

// A top-up request after the frame's checks, with the client ready for the
// module's DoPay.
struct TopUp {
  std::string reply;  // set when the request ends here (a refusal or failure)
  modules::common::PaymentIds ids;
  std::string reference;  // the order reference (out_trade_no)
  AlipayService client;
};

// get_url up to the gateway call: the bridge's signature, the ids'
// defaults, the settings from the panel, the client filled with the app id,
// the keys, the gateway, notify_url (scheme + zerdak_domain + the module's
// endpoint; also return_url when withReturnUrl), the amount, the reference
// and the subject (subjectPrefix + amount as received + "]").
TopUp PrepareTopUp(const modules::common::Args& args, const std::string& moduleName,
                   const std::string& subjectPrefix, bool withReturnUrl);

// Books the gateway's notification (zerdak_method "post", out_trade_no
// set): paid trade states only; the settings for the order's payment
// method; the gateway's signature over the posted fields, decoded, by the
// configured public key; the notification's app_id equal to the configured
// one; then the panel's complete with the description and the paid
// total_amount, which the panel books only for an order of that amount.
// Replies "return=success" once the panel has booked, "return=fail" for a
// notification that is not the gateway's for this merchant,
// "-1|get_module_parameter Error:" + text, or "".
std::string BookNotification(const modules::common::Args& args, const std::string& description);

}  // namespace alipay
