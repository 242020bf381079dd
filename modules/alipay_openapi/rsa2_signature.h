#pragma once
// The gateway's RSA2 scheme: SHA-256 with RSA under PKCS#1 v1.5 padding,
// the signature in standard Base64, over a text made of the parameters.
#include <openssl/evp.h>

#include <map>
#include <string>
#include <string_view>

namespace alipay {

using Params = std::map<std::string, std::string>;

// What a request's signature covers: "name=value" for every member with a
// value, `sign` left out (`sign_type` kept), the texts sorted as whole texts
// and joined by "&". Values are taken raw, not escaped.
std::string RequestSignContent(const Params& params);

// What a notification's signature covers: every member but `sign` and
// `sign_type`, empty ones included, sorted by name, "name=value" joined by "&".
std::string NotificationSignContent(const Params& params);

struct SignResult {
  std::string signature;  // standard Base64, padded
  std::string error;      // empty on success
};
// Signs the message's bytes with the private key.
SignResult Rsa2Sign(std::string_view message, EVP_PKEY* privateKey);

struct VerifyResult {
  bool ok = false;
  std::string error;  // why the check failed; empty when ok
};
// Checks the Base64 signature of the message's bytes with the public key.
VerifyResult verifyData(std::string_view message, std::string_view signatureBase64, EVP_PKEY* publicKey);

}  // namespace alipay
