#pragma once
// The XunHuPay payment module: creates a payment order at the gateway for a
// top-up of the panel (get_url) and books the gateway's notification of the
// payment through the panel's complete callback.
//
// Its settings (the panel's get_parameter answer) hold appid, appsecret,
// paytype and, optionally, gateway: the gateway's base address, the real
// one over https when empty.
#include <string>

#include "modules/common/module_frame.h"

namespace xunhupay {

inline constexpr char kDefaultGateway[] = "https://api.xunhupay.com";
inline constexpr char kModuleName[] = "XunHuPay";

// The module's entry point: by action, get_url, a configuration page, a
// gateway notification (any other action posted) or the page that closes
// the payer's window.
std::string Action(const modules::common::Args& args);

// The two halves, with the key and the panel's address given.
std::string GetUrl(const modules::common::Args& args, const std::string& key,
                   const modules::common::HostAddress& host);
std::string GetPayResultAsync(const modules::common::Args& args, const std::string& key,
                              const modules::common::HostAddress& host);

}  // namespace xunhupay
