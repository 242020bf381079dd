#pragma once
// RSA keys from the PEM text that formatKey makes: the private key only in
// PKCS#8 form, the public key only as a SubjectPublicKeyInfo.
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <string_view>

namespace alipay {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using RsaKey = std::unique_ptr<EVP_PKEY, PkeyFree>;

struct KeyResult {
  RsaKey key;         // set on success
  std::string error;  // empty on success
};

// The first PEM block's bytes as a PKCS#8 RSA private key. No PEM block or
// a key of another algorithm: "private key failed to load"; bytes that are
// not PKCS#8: the parser's own text.
KeyResult ParsePrivateKey(std::string_view pem);
// The first PEM block's bytes as an RSA SubjectPublicKeyInfo. No PEM block
// or another algorithm: "alipay public key failed to load"; bytes that do
// not parse: the parser's own text.
KeyResult ParsePublicKey(std::string_view pem);

}  // namespace alipay
