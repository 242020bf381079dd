#pragma once
// A throw-away certificate authority made at test time, and server
// certificates it signs, for https tests against fakes on 127.0.0.1.
#include <openssl/ssl.h>

#include <string>

namespace zdtest {

class TestCa {
 public:
  explicit TestCa(const std::string& name);
  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // Writes the authority's certificate as PEM to path.
  void WriteCertPem(const std::string& path) const;
  // A server context whose certificate, signed by this authority, names
  // the IP address 127.0.0.1 (and no host name). The caller frees it.
  SSL_CTX* NewServerContext() const;

 private:
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
};

}  // namespace zdtest
