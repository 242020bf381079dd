#include "tests/support/test_ca.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace zdtest {
namespace {

void Check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test CA: ") + what);
}

void AddExt(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  // "hash" is computed from the key of cert and "keyid" is taken from issuer, so the public key
  // must be set before extensions are added.
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_nconf_nid(nullptr, &ctx, nid, value);
  Check(ext && X509_add_ext(cert, ext, -1) == 1, value);
  X509_EXTENSION_free(ext);
}

X509* NewCert(EVP_PKEY* key, const std::string& cn, long serial) {
  X509* x = X509_new();
  Check(x != nullptr, "X509_new");
  // The field counts from zero, so 2 means X.509 version 3, which extensions need.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago until a day ahead, so a small clock difference does not matter.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  return x;
}

}  // namespace

TestCa::TestCa(const std::string& name) {
  key_ = EVP_EC_gen("P-256");
  Check(key_ != nullptr, "key");
  cert_ = NewCert(key_, name, 1);
  // Issuer and subject are the same, which makes this certificate self-signed.
  X509_set_issuer_name(cert_, X509_get_subject_name(cert_));
  AddExt(cert_, cert_, NID_basic_constraints, "critical,CA:TRUE");
  AddExt(cert_, cert_, NID_key_usage, "critical,keyCertSign,cRLSign");
  AddExt(cert_, cert_, NID_subject_key_identifier, "hash");
  Check(X509_sign(cert_, key_, EVP_sha256()) > 0, "sign CA");
}

TestCa::~TestCa() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

void TestCa::WriteCertPem(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "w");
  Check(f != nullptr, "open PEM file");
  PEM_write_X509(f, cert_);
  std::fclose(f);
}

SSL_CTX* TestCa::NewServerContext() const {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  Check(key != nullptr, "server key");
  X509* cert = NewCert(key, "127.0.0.1", 2);
  X509_set_issuer_name(cert, X509_get_subject_name(cert_));
  AddExt(cert, cert_, NID_basic_constraints, "critical,CA:FALSE");
  AddExt(cert, cert_, NID_key_usage, "critical,digitalSignature");
  AddExt(cert, cert_, NID_ext_key_usage, "serverAuth");
  // Clients that connect to an IP address check it against this entry.
  AddExt(cert, cert_, NID_subject_alt_name, "IP:127.0.0.1");
  AddExt(cert, cert_, NID_subject_key_identifier, "hash");
  // Copies the authority's subject key identifier, which the constructor must have added.
  AddExt(cert, cert_, NID_authority_key_identifier, "keyid:always");
  // Signing comes after the last extension, because the signature covers them all.
  Check(X509_sign(cert, key_, EVP_sha256()) > 0, "sign server");
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  Check(ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1, "server context");
  // The context holds its own references to certificate and key, so these are released here; the
  // caller frees the context.
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace zdtest
