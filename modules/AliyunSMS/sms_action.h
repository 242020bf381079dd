#pragma once
// The AliyunSMS module's one entry point: "send" (one text message through
// the SMS API) and the module's configuration pages.
#include <string>

#include "modules/common/request_frame.h"

namespace aliyunsms {

// The reply text for one request map of the panel; key is the
// installation key.
std::string Action(const modules::common::Args& args, const std::string& key);

// [AliyunSMS] ApiURL of the installation's conf/app.conf, else the API's
// own https address.
std::string ApiBase();

}  // namespace aliyunsms
