/*
 * Builds the signed address of one SendSms call. NewRequest stamps the time and nonce, the caller
 * fills in the account, template and phone members, and ComposeUrl then sorts, encodes and signs
 * them. Members set after ComposeUrl has run are not in the address it returned.
 */
#include "modules/AliyunSMS/sms_request.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>

#include "baselib/common/random_texts.h"
#include "baselib/common/text_replace.h"
#include "baselib/encryption/encryption.h"
#include "baselib/network/http_client.h"

namespace aliyunsms {

using baselib::common::ReplaceAll;

Query Request::Members() const {
  return {{"Format", Format},
          {"Version", Version},
          {"AccessKeyId", AccessKeyId},
          {"SignatureMethod", SignatureMethod},
          {"Timestamp", Timestamp},
          {"SignatureVersion", SignatureVersion},
          {"SignatureNonce", SignatureNonce},
          {"Action", Action},
          {"SignName", SignName},
          {"TemplateCode", TemplateCode},
          {"PhoneNumbers", PhoneNumbers},
          {"RegionId", RegionId},
          {"TemplateParam", TemplateParam}};
}

std::string Request::ComposeUrl(const std::string& base, const std::string& method, const std::string& secret) const {
  // The same sorted text is signed and sent, so the signature matches the query byte for byte.
  const std::string sorted = sortQueryString(Members());
  const std::string signature = ComputeSignature(method, sorted, secret);
  std::string root = base;
  while (!root.empty() && root.back() == '/') root.pop_back();
  // Base64 can hold "+", "/" and "=", so the signature needs encoding before it can stand in a
  // query.
  return root + "/?Signature=" + specialURLEncode(signature) + "&" + sorted;
}

Request NewRequest(std::time_t now) {
  Request r;
  std::tm utc{}, local{};
  gmtime_r(&now, &utc);
  localtime_r(&now, &local);
  char stamp[32], digits[32];
  // The pattern's literal Z marks UTC, so this stamp must come from the gmtime_r result, not the
  // local one.
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::strftime(digits, sizeof digits, "%Y%m%d%H%M%S", &local);
  r.Timestamp = stamp;
  // The random tail keeps nonces apart when several requests fall within the same second.
  r.SignatureNonce = std::string(digits) + baselib::common::GetRandomString(12);
  return r;
}

std::string specialURLEncode(std::string_view text) {
  std::string out = baselib::network::QueryEscape(text);
  // A literal plus is already %2B at this point, so each "+" left stands for a blank. In full, "a
  // b*~" becomes "a%20b%2A~".
  out = ReplaceAll(out, "+", "%20");
  out = ReplaceAll(out, "*", "%2A");
  return ReplaceAll(out, "%7E", "~");
}

std::string sortQueryString(const Query& query) {
  Query sorted = query;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [name, value] : sorted) {
    // Each pair adds at least "=", so out is empty only before the first one.
    if (!out.empty()) out.push_back('&');
    out += specialURLEncode(name) + "=" + specialURLEncode(value);
  }
  return out;
}

std::string signString(std::string_view text, std::string_view key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  // The digest is raw bytes that may include zeros, hence the explicit length: 20 bytes for SHA-1,
  // 28 characters in Base64.
  return baselib::encryption::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest), length));
}

std::string ComputeSignature(const std::string& method, const std::string& sortedQuery, const std::string& secret) {
  // The query is encoded a second time here: "Format=JSON" is signed as "Format%3DJSON", and a
  // blank, already %20, as %2520.
  const std::string toSign = method + "&" + specialURLEncode("/") + "&" + specialURLEncode(sortedQuery);
  return signString(toSign, secret + "&");
}

}  // namespace aliyunsms
