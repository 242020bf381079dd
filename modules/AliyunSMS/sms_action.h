#pragma once
// The AliyunSMS module's one entry point: "send" (one text message through
// the SMS API) and the module's configuration pages.
#include <map>
#include <string>

namespace aliyunsms {

using StringMap = std::map<std::string, std::string>;

// The reply text for one request map of the panel; K is the installation key.
std::string Action(const StringMap& args, const std::string& K);

// [AliyunSMS] ApiURL of the installation's conf/app.conf, else the API's
// own https address.
std::string ApiBase();

}  // namespace aliyunsms
