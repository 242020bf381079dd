/*
 * Creates a self-signed CA and a server certificate signed by it, and writes both as PEM files
 * along with the server's key. Each certificate gets its subject, key and dates, then its issuer
 * and extensions, and is signed last, because the signature covers all of these. The CA's key is
 * not written out, so nothing more can be signed with it after the call.
 */
#include "test_pki.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace mailertest {
namespace {

// The context carries both certificates because the values "hash" and "keyid" are worked out from
// them. X509_add_ext stores a copy, so ext is freed here.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) throw std::runtime_error("bad certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

X509* NewCertificate(EVP_PKEY* key, const char* commonName, long serial) {
  X509* cert = X509_new();
  // The field counts from zero: 2 means version 3, which extensions require.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour back keeps the certificate valid for a clock that is slightly slow.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 7 * 24 * 3600);
  X509_set_pubkey(cert, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName), -1, -1, 0);
  return cert;
}

// A null cert or key is left out. The key is written unencrypted.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw std::runtime_error("cannot write " + path);
  if (cert) PEM_write_X509(f, cert);
  if (key) PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr);
  std::fclose(f);
}

}  // namespace

TestPki MakeTestPki(const std::string& dir) {
  std::filesystem::create_directories(dir);
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  X509* ca = NewCertificate(caKey, "zdbilling test CA", 1);
  X509_set_issuer_name(ca, X509_get_subject_name(ca));
  AddExtension(ca, ca, NID_basic_constraints, "critical,CA:TRUE");
  AddExtension(ca, ca, NID_key_usage, "critical,keyCertSign,cRLSign");
  // Has to be in place before the server certificate is built, whose "keyid" value is taken from
  // it.
  AddExtension(ca, ca, NID_subject_key_identifier, "hash");
  X509_sign(ca, caKey, EVP_sha256());

  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = NewCertificate(key, "localhost", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(ca));
  AddExtension(cert, ca, NID_basic_constraints, "critical,CA:FALSE");
  AddExtension(cert, ca, NID_key_usage, "critical,digitalSignature");
  AddExtension(cert, ca, NID_ext_key_usage, "serverAuth");
  // A client checks the host it dialled against this list, not just the common name.
  AddExtension(cert, ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1,IP:127.0.0.2");
  AddExtension(cert, ca, NID_authority_key_identifier, "keyid");
  X509_sign(cert, caKey, EVP_sha256());

  TestPki pki{dir + "/ca.pem", dir + "/server.pem", dir + "/server.key"};
  WritePem(pki.caFile, ca, nullptr);
  WritePem(pki.certFile, cert, nullptr);
  WritePem(pki.keyFile, nullptr, key);
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return pki;
}

}  // namespace mailertest
