#pragma once
// The Alipay web payment module: for a top-up of the panel it answers with
// a signed address of the gateway's payment page (the gateway is not
// called); it books the gateway's signed notification of the payment and
// closes the window of a payer who comes back from the gateway.
//
// Its settings hold appid, private_key, public_key and, optionally, gateway
// (as the face-to-face module's).
#include <string>

#include "modules/common/module_frame.h"

namespace alipayweb {

inline constexpr char kModuleName[] = "Alipay";
// The page a payer's browser gets on its way back from the gateway.
inline constexpr char kClosePage[] =
    "<script type=\"text/javascript\"> window.opener= null; window.close();</script>";

// By action: get_url, a configuration page; then gaction "showpaytype";
// then the gateway's notification (a POST) or the returning payer (a GET).
std::string Action(const modules::common::Args& args);

}  // namespace alipayweb
