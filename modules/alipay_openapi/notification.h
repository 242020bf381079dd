#pragma once
// The gateway's asynchronous payment notification as the payment endpoint
// hands it over: the form body's pairs, values still form-encoded, beside
// the panel's own zerdak_ members.
#include <map>
#include <string>
#include <string_view>

#include "modules/alipay_openapi/rsa2_signature.h"

namespace alipay {

// The trade states that mean the payer has paid.
bool IsPaidTradeStatus(std::string_view status);

// The notification as the gateway signed it: the members whose names begin
// with "zerdak_" left out, every value form-decoded ("+" a blank, %XX a
// byte); a value that does not decode becomes empty.
Params NotificationForCheck(const std::map<std::string, std::string>& request);

}  // namespace alipay
