#pragma once
// The Alipay face-to-face payment module: for a top-up of the panel it
// makes a pre-order at the Alipay gateway and answers with the order
// reference and the payment address as a QR code image for the payer's
// app; it books the gateway's signed notification of the payment.
//
// Its settings (the panel's get_parameter answer) hold appid, private_key
// (the merchant's PKCS#8 key), public_key (the gateway's key) and,
// optionally, gateway: the gateway's address, the public one when empty.
#include <string>

#include "modules/common/module_frame.h"

namespace dangmianfu {

inline constexpr char kModuleName[] = "AlipayDangMianFu";

// By action: get_url, a configuration page; then gaction "showpaytype"
// (nothing to show); then a notification posted by the gateway. Anything
// else gets an empty reply.
std::string Action(const modules::common::Args& args);

}  // namespace dangmianfu
