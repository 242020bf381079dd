#pragma once
// One message through the SMS API: the content's template code and
// parameters, the signed SendSms request and the API's answer.
#include <string>

namespace aliyunsms {

// The API's address when conf/app.conf names none.
inline constexpr const char* kDefaultApiBase = "https://dysmsapi.aliyuncs.com";

// The content "code|name=value#name=value" cut at its first "|".
struct TemplateContent {
  bool valid = false;         // the content holds a "|"
  std::string code;           // before the first "|"
  std::string templateParam;  // the parameters as a compact JSON object, or ""
};
// Items are cut at "#"; an item with exactly one "=" sets that parameter
// (a later one of the same name wins); other items are skipped.
TemplateContent ParseContent(const std::string& content);

struct AliyunSms {
  std::string AccessKeyID;
  std::string AccessSecret;
  std::string SignName;
  std::string TemplateCode;
  std::string ApiBase = kDefaultApiBase;

  // "" when the API answered Message "OK" (any case); else the answer's
  // Message, "send sms error" when it has none, or the transport or
  // decoding error.
  std::string Send(const std::string& phoneNumbers, const std::string& templateParam) const;
};

}  // namespace aliyunsms
