#include "modules/AliyunSMS/sms_send.h"

#include <ctime>
#include <map>

#include <nlohmann/json.hpp>

#include "baselib/common/text_basics.h"
#include "baselib/common/text_case.h"
#include "baselib/common/text_replace.h"
#include "baselib/network/http_client.h"
#include "modules/AliyunSMS/sms_request.h"

namespace aliyunsms {
namespace {

// The API answers within seconds; a hung endpoint must not hold the module
// (and the panel's module slot) for the whole call time.
constexpr int kApiSeconds = 15;

// Compact JSON with the members in byte order of name, written as the
// panel's own JSON writer writes it ("<", ">", "&", U+2028 and U+2029 as
// \u escapes): these characters stand only inside strings.
std::string CompactJson(const std::map<std::string, std::string>& members) {
  nlohmann::json object(members);
  std::string out = object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  using baselib::common::ReplaceAll;
  out = ReplaceAll(out, "<", "\\u003c");
  out = ReplaceAll(out, ">", "\\u003e");
  out = ReplaceAll(out, "&", "\\u0026");
  out = ReplaceAll(out, "\xE2\x80\xA8", "\\u2028");
  return ReplaceAll(out, "\xE2\x80\xA9", "\\u2029");
}

// The API's answer: one JSON object whose members are all texts (null
// reads as ""). Anything else is an error.
std::string DecodeTextObject(const std::string& body, std::map<std::string, std::string>& out) {
  nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (value.is_discarded()) return "invalid JSON answer";
  if (value.is_null()) return "";
  if (!value.is_object()) return "JSON answer is not an object";
  for (auto& [name, member] : value.items()) {
    if (member.is_null()) {
      out[name] = "";
    } else if (member.is_string()) {
      out[name] = member.get<std::string>();
    } else {
      return "JSON answer member " + name + " is not a string";
    }
  }
  return "";
}

}  // namespace

TemplateContent ParseContent(const std::string& content) {
  TemplateContent out;
  const size_t bar = content.find('|');
  if (bar == std::string::npos) return out;
  out.valid = true;
  out.code = content.substr(0, bar);
  const std::string params = content.substr(bar + 1);
  std::map<std::string, std::string> members;
  if (!params.empty()) {
    for (const std::string& item : baselib::common::SplitText(params, '#')) {
      if (item.empty()) continue;
      auto pieces = baselib::common::SplitText(item, '=');
      if (pieces.size() == 2) members[pieces[0]] = pieces[1];
    }
  }
  if (!members.empty()) out.templateParam = CompactJson(members);
  return out;
}

std::string AliyunSms::Send(const std::string& phoneNumbers, const std::string& templateParam) const {
  Request request = NewRequest(std::time(nullptr));
  request.AccessKeyId = AccessKeyID;
  request.SignName = SignName;
  request.TemplateCode = TemplateCode;
  request.PhoneNumbers = phoneNumbers;
  request.TemplateParam = templateParam;
  const std::string url = request.ComposeUrl(ApiBase, "GET", AccessSecret);

  baselib::network::HttpResult answer = baselib::network::ModuleGetData(url, {}, kApiSeconds);
  if (!answer.error.empty()) return answer.error;
  std::map<std::string, std::string> members;
  if (std::string error = DecodeTextObject(answer.body, members); !error.empty()) return error;
  auto message = members.find("Message");
  if (message == members.end()) return "send sms error";
  if (baselib::common::AsciiLower(message->second) == "ok") return "";
  return message->second;
}

}  // namespace aliyunsms
