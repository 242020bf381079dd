#pragma once
// Limits on sending codes that the server keeps itself (the browser's resend
// cookie is the client's to drop): per browser session and purpose, per
// client address and per destination.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// One code of a channel and purpose per session every this many seconds.
inline constexpr long long kResendSeconds = 60;
// At most this many codes from one address within kAddressWindowSeconds.
inline constexpr int kAddressSends = 10;
inline constexpr long long kAddressWindowSeconds = 3600;

// Takes one send for the session, the address and the destination (channel
// and number or address) at once, or none: "" when it may go, else the
// refusal "-1|Time limited".
std::string ClaimCodeSend(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& vt,
                          const std::string& va, const std::string& destination);

// Forgets the address and destination counts (tests).
void ResetCodeSendLimits();

}  // namespace rUser
