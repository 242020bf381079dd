#pragma once
// The reseller API behind /apis/{apiAction}: a reseller's own panel of the
// same kind posts each module action for a product of this panel here, with
// the reseller's credentials on this panel (agent_domain, agent_userid,
// agent_apikey). After the credentials check, the action runs as the
// matching service operation on the agent's behalf.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/ZD/failure_throttle.h"

namespace rAgent {

// Writes one reply text.
void ApiAction(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// The request map the operations receive: zerdak_method, the form fields
// (a POST's body fields only), zerdak_ssl, zerdak_domain, zerdak_host and
// zerdak_requesturi.
std::map<std::string, std::string> ApiRequestMap(const baselib::http::Request& r);

// Failed agent_userid / agent_apikey checks per client address; tests reset
// it and move its clock.
ZD::FailureThrottle& ApiCredentialThrottle();

inline constexpr int kApiMaxFailures = 10;
inline constexpr long long kApiFailureWindowSeconds = 600;
inline constexpr char kApiThrottled[] = "-1|Too many failed credential checks from this address, try again later";

}  // namespace rAgent
