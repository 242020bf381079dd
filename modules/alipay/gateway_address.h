#pragma once
// Where the Alipay gateway is: [listen] AlipayGateway of conf/app.conf (read
// from the working directory as the installation key is), else the
// gateway's public https address.
#include <string>

namespace alipay {

inline constexpr const char* kDefaultGateway = "https://openapi.alipay.com/gateway.do";

// The address for a working directory; an empty or absent setting, or one
// that is not an http(s) address, gives the default.
std::string GatewayAddressFor(const std::string& workDir);

// The address of this process, read once on first use.
const std::string& GatewayAddress();

}  // namespace alipay
