#pragma once
// The MysubmailVerifi certification module: verifiedsubmit posts a person's
// name, identity card number and mobile number, signed with the merchant's
// application key, to the identity check API and answers at once whether
// the three belong together ("0") or not; there is no pending state, so
// verifiedquery always answers "0".
//
// Its settings (the certification method's config) hold apiURL (the API's
// full http or https address), appID and appKEY.
#include <string>

#include "modules/common/request_frame.h"

namespace mysubmailverifi {

inline constexpr char kModuleName[] = "MysubmailVerifi";
// How long the API may take to answer.
inline constexpr int kApiSeconds = 10;

// The reply text for one request map of the panel; key is the installation
// key.
std::string Action(const modules::common::Args& args, const std::string& key);

// The reply to the API's answer body: "0" for a match, else a "-1|" text
// naming rnid when the answer is not understood.
std::string ReplyToAnswer(const std::string& body, const std::string& rnid);

}  // namespace mysubmailverifi
