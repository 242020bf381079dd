#pragma once
// The Payssion payment module. For a top-up of the panel (get_url) it makes
// the signed address of the gateway's payment page, where the payer pays;
// it asks the gateway nothing for that. The gateway's notification of the
// payment reaches the module's endpoint and is booked through the panel's
// complete callback once its notify_sig checks.
//
// Its settings (the payment method's config) hold api_key, secret_key,
// pm_id, currency ("USD", else CNY), paytype and, optionally, gateway: the
// gateway's base address, http or https, the real one when empty. The
// gateway is told the module's endpoint as its notification address in the
// merchant's account there: the payment address carries none.
#include <string>

#include "modules/common/module_frame.h"

namespace payssion {

inline constexpr char kDefaultGateway[] = "https://www.payssion.com";
inline constexpr char kModuleName[] = "Payssion";

// The module's entry point: by action, get_url, a configuration page, the
// payment-type probe (gaction "showpaytype", answered empty), a gateway
// notification (anything else posted) or the page for the payer's browser.
std::string Action(const modules::common::Args& args);

// The two halves, with the key and the panel's address given.
std::string GetUrl(const modules::common::Args& args, const std::string& key,
                   const modules::common::HostAddress& host);
std::string GetPayResultAsync(const modules::common::Args& args, const std::string& key,
                              const modules::common::HostAddress& host);

}  // namespace payssion
