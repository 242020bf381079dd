#pragma once
// The Alipay face certification module: for a client's real-name
// submission it opens a certification at the Alipay gateway and answers
// with the gateway's certification id and a QR code of the certification
// page, which the client scans with the Alipay app to pass the face check;
// asked again with that id, it says whether the check has passed.
//
// Its settings (the panel's get_parameter answer for a submission, the
// request's moduleConfig for a query) hold appid, private_key (the
// merchant's PKCS#8 key), public_key (the gateway's key) and, optionally,
// gateway: the gateway's address, the public one when empty.
#include <string>

#include "modules/common/module_frame.h"

namespace alipayverifi {

inline constexpr char kModuleName[] = "AlipayVerifi";

// By action: "verifiedsubmit" -> "2|" + certify_id + "|data:image/png;base64,...";
// "verifiedquery" -> "0" when passed, "" while not yet; the configuration
// pages; anything else "-1|The variable is empty". Failures are "-1|" texts.
std::string Action(const modules::common::Args& args);

}  // namespace alipayverifi
