#pragma once
// The SendSms request of the SMS API and its HMAC-SHA1 request signature:
// thirteen query members, sorted by name, percent-encoded in the API's own
// way, signed over "GET&%2F&" + the encoded query.
#include <ctime>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace aliyunsms {

// The members in the order the request lists them.
using Query = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string Format = "JSON";
  std::string Version = "2017-05-25";
  std::string AccessKeyId;
  std::string SignatureMethod = "HMAC-SHA1";
  std::string Timestamp;  // UTC, 2024-05-01T08:30:00Z
  std::string SignatureVersion = "1.0";
  std::string SignatureNonce;  // local time as 14 digits + 12 random letters and digits
  std::string Action = "SendSms";
  std::string SignName;
  std::string TemplateCode;
  std::string PhoneNumbers;
  std::string RegionId = "cn-hangzhou";
  std::string TemplateParam;

  // The thirteen members, empty values included.
  Query Members() const;
  // The full address: base (its root path), "?Signature=" + the encoded
  // signature, "&" + the sorted query.
  std::string ComposeUrl(const std::string& base, const std::string& method, const std::string& secret) const;
};

// A request stamped with the time and a fresh nonce.
Request NewRequest(std::time_t now);

// Percent-encoding of the API's signature: letters, digits, "-", "_", ".",
// "~" stay; every other byte (a blank too) is "%" and two upper-case hex
// digits, so a blank is "%20", never "+".
std::string specialURLEncode(std::string_view text);

// The members sorted by name in byte order, each as encoded name "="
// encoded value, joined by "&".
std::string sortQueryString(const Query& query);

// Base64 of the HMAC-SHA1 of text, keyed with key.
std::string signString(std::string_view text, std::string_view key);

// The signature of a sorted query: signString of method "&%2F&" +
// specialURLEncode(sortedQuery), keyed with secret + "&".
std::string ComputeSignature(const std::string& method, const std::string& sortedQuery, const std::string& secret);

}  // namespace aliyunsms
