#pragma once
// The ZerdakVerifi certification module: it forwards a real-name
// verification to the product's own verification service, which decides.
// verifiedsubmit posts the person's data; a "0|id|payload" answer opens a
// verification in progress and is answered "2|id|payload", any other answer
// is passed on. verifiedquery posts the verification id and passes the
// answer on ("0": verified).
//
// Its settings (the certification method's config) hold api_userid and
// api_key (the operator's account at the service) and api_url, the
// service's base address (http or https, scheme and host). The service has
// no public address, so without api_url the module is not configured and
// says so; it asks nobody.
#include <string>

#include "modules/common/request_frame.h"

namespace zerdakverifi {

inline constexpr char kModuleName[] = "ZerdakVerifi";
inline constexpr char kServicePath[] = "/process?c=api_verified";
inline constexpr char kNotConfigured[] = "-1|The verification service address (api_url) is not configured";
inline constexpr char kNotHttp[] = "-1|The verification service address (api_url) is not an http or https address";
// How long the service may take to answer.
inline constexpr int kServiceSeconds = 10;

// The reply text for one request map of the panel; key is the installation
// key.
std::string Action(const modules::common::Args& args, const std::string& key);

}  // namespace zerdakverifi
