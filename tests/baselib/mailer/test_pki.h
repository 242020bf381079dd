#pragma once
// A throw-away certificate authority and a server certificate it signed, made
// with OpenSSL when a test starts.
#include <string>

namespace mailertest {

struct TestPki {
  std::string caFile;    // PEM of the CA certificate
  std::string certFile;  // server certificate for localhost, 127.0.0.1 and 127.0.0.2
  std::string keyFile;   // its private key
};

// Writes ca.pem, server.pem and server.key into dir (created if missing).
TestPki MakeTestPki(const std::string& dir);

}  // namespace mailertest
