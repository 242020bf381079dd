#pragma once
// RSA keys made when a test runs (never stored in the checkout), in the
// forms an administrator pastes, and signatures made by the openssl tool
// for comparison.
#include <string>

namespace alipaytest {

struct TestKeyPair {
  std::string pkcs8Pem;     // "PRIVATE KEY" armour, PKCS#8 body
  std::string pkcs1Pem;     // "RSA PRIVATE KEY" armour, PKCS#1 body
  std::string publicPem;    // "PUBLIC KEY" armour, SubjectPublicKeyInfo body
  std::string pkcs8Body;    // the Base64 body alone, one line
  std::string pkcs1Body;
  std::string publicBody;
};

// A fresh 2048-bit RSA key pair.
TestKeyPair MakeRsaKeyPair();
// A fresh P-256 key pair in the same forms (pkcs1 fields empty).
TestKeyPair MakeEcKeyPair();

// The Base64 body of a PEM text on one line.
std::string PemBody(const std::string& pem);

// The Base64 RSA-SHA256 signature of message by `openssl dgst -sha256 -sign`
// with the PEM private key; empty when the tool fails.
std::string OpenSslSign(const std::string& privatePem, const std::string& message);

}  // namespace alipaytest
