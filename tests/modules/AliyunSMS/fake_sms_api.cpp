#include "fake_sms_api.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <cctype>

namespace smstest {
namespace {

std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::vector<std::string> Split(const std::string& text, char sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t at = text.find(sep, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return out;
    start = at + 1;
  }
}

std::string Json(const std::string& message) {
  std::string body = "{\"RequestId\":\"F655A8D5-B967-440B-8683-DAD6FF8DE990\",\"Code\":\"OK\"";
  if (!message.empty()) body += ",\"Message\":\"" + message + "\"";
  return body + ",\"BizId\":\"900619746936498440^0\"}";
}

}  // namespace

std::string ApiEncode(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string HmacSha1Base64(const std::string& key, const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
       text.size(), digest, &length);
  unsigned char b64[64];
  int n = EVP_EncodeBlock(b64, digest, static_cast<int>(length));
  return std::string(reinterpret_cast<char*>(b64), static_cast<size_t>(n));
}

FakeSmsApi::FakeSmsApi(std::string secret) : secret_(std::move(secret)) {
  server_.Answer("/", [this](const zdtest::ReceivedRequest& r) { return Answer(r); });
}

std::string FakeSmsApi::Base() const { return "http://127.0.0.1:" + std::to_string(server_.port()); }

void FakeSmsApi::SetMessage(const std::string& message) {
  std::lock_guard lock(mu_);
  message_ = message;
  useRaw_ = false;
}

void FakeSmsApi::SetRawAnswer(const std::string& body) {
  std::lock_guard lock(mu_);
  raw_ = body;
  useRaw_ = true;
}

std::vector<ApiCall> FakeSmsApi::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

zdtest::CannedReply FakeSmsApi::Answer(const zdtest::ReceivedRequest& request) {
  ApiCall call;
  const size_t q = request.target.find('?');
  const std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
  std::vector<std::pair<std::string, std::string>> rest;  // decoded, without Signature
  std::string rawRest;
  bool signatureFirst = query.starts_with("Signature=");
  for (const std::string& piece : Split(query, '&')) {
    const size_t eq = piece.find('=');
    const std::string name = PercentDecode(piece.substr(0, eq));
    const std::string value = eq == std::string::npos ? "" : PercentDecode(piece.substr(eq + 1));
    call.members[name] = value;
    if (name == "Signature") continue;
    rest.emplace_back(name, value);
    rawRest += (rawRest.empty() ? "" : "&") + piece;
  }
  std::sort(rest.begin(), rest.end());
  std::string canonical;
  for (const auto& [name, value] : rest) canonical += (canonical.empty() ? "" : "&") + ApiEncode(name) + "=" + ApiEncode(value);
  call.encodingOk = signatureFirst && request.method == "GET" && rawRest == canonical &&
                    query.substr(0, query.find('&')) == "Signature=" + ApiEncode(call.members["Signature"]);
  const std::string expected = HmacSha1Base64(secret_ + "&", "GET&%2F&" + ApiEncode(canonical));
  call.signatureOk = call.members["Signature"] == expected;

  std::lock_guard lock(mu_);
  calls_.push_back(call);
  if (!call.signatureOk || !call.encodingOk) {
    return {400, "Bad Request",
            "{\"Code\":\"SignatureDoesNotMatch\",\"Message\":\"Specified signature is not matched with our "
            "calculation.\"}",
            {{"Content-Type", "application/json"}}};
  }
  if (useRaw_) return {200, "OK", raw_, {{"Content-Type", "application/json"}}};
  return {200, "OK", Json(message_), {{"Content-Type", "application/json"}}};
}

}  // namespace smstest
