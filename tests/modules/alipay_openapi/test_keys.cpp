/*
 * Makes throwaway key pairs with the OpenSSL library, writes each as PEM through an in-memory BIO,
 * and strips the armour for the one-line bodies. MakeRsaKeyPair and MakeEcKeyPair hand their new
 * key to FormsOf, which frees it. OpenSslSign takes another route: it runs the openssl program on
 * files in the work directory, giving an independent signature to compare with.
 */
#include "tests/modules/alipay_openapi/test_keys.h"

#include <openssl/bio.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <atomic>
#include <fstream>
#include <sstream>

#include "baselib/encryption/encryption.h"
#include "tests/support/run_program.h"
#include "tests/support/test_env.h"

namespace alipaytest {
namespace {

template <typename Write>
std::string PemOf(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string out;
  // The PEM writers return 1 on success; on any other result the form stays empty.
  if (write(bio) == 1) {
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The bytes belong to the BIO, so they are copied before it is freed.
    out.assign(data, static_cast<size_t>(n));
  }
  BIO_free(bio);
  return out;
}

TestKeyPair FormsOf(EVP_PKEY* key, bool rsa) {
  TestKeyPair pair;
  pair.pkcs8Pem = PemOf([&](BIO* b) { return PEM_write_bio_PKCS8PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  if (rsa) {
    pair.pkcs1Pem =
        PemOf([&](BIO* b) { return PEM_write_bio_PrivateKey_traditional(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
  }
  pair.publicPem = PemOf([&](BIO* b) { return PEM_write_bio_PUBKEY(b, key); });
  pair.pkcs8Body = PemBody(pair.pkcs8Pem);
  // For an EC key pkcs1Pem is empty, and PemBody of an empty text is empty too.
  pair.pkcs1Body = PemBody(pair.pkcs1Pem);
  pair.publicBody = PemBody(pair.publicPem);
  EVP_PKEY_free(key);
  return pair;
}

}  // namespace

TestKeyPair MakeRsaKeyPair() { return FormsOf(EVP_RSA_gen(2048), true); }

TestKeyPair MakeEcKeyPair() { return FormsOf(EVP_EC_gen("P-256"), false); }

std::string PemBody(const std::string& pem) {
  std::istringstream in(pem);
  std::string line, body;
  while (std::getline(in, line)) {
    if (line.rfind("-----", 0) != 0) body += line;
  }
  return body;
}

std::string OpenSslSign(const std::string& privatePem, const std::string& message) {
  // Numbers the files of each call, so that one signature cannot overwrite the input of another.
  static std::atomic<int> serial{0};
  const std::string base = zdtest::WorkDir() + "/openssl-sign-" + std::to_string(serial++);
  zdtest::WriteFile(base + ".key", privatePem);
  zdtest::WriteFile(base + ".msg", message);
  auto run = zdtest::RunProgram(
      {"openssl", "dgst", "-sha256", "-sign", base + ".key", "-out", base + ".sig", base + ".msg"});
  if (run.exitCode != 0) return "";
  std::ifstream sig(base + ".sig", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(sig)), std::istreambuf_iterator<char>());
  return bytes.empty() ? "" : baselib::encryption::Base64Encode(bytes);
}

}  // namespace alipaytest
