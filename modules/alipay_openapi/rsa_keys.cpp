#include "modules/alipay_openapi/rsa_keys.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <limits>

namespace alipay {
namespace {

constexpr const char* kPrivateKeyFailed = "private key failed to load";
constexpr const char* kPublicKeyFailed = "alipay public key failed to load";

// The bytes of the first PEM block, whatever its label; nothing when the
// text holds no block whose body decodes.
bool FirstPemBlock(std::string_view pem, std::string& der) {
  if (pem.empty() || pem.size() > static_cast<size_t>(std::numeric_limits<int>::max())) return false;
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  if (!bio) return false;
  char* name = nullptr;
  char* header = nullptr;
  unsigned char* data = nullptr;
  long length = 0;
  const bool found = PEM_read_bio(bio, &name, &header, &data, &length) == 1;
  if (found) der.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(length));
  OPENSSL_free(name);
  OPENSSL_free(header);
  OPENSSL_free(data);
  BIO_free(bio);
  ERR_clear_error();  // a failed search leaves its reason queued; it is not the parser's
  return found;
}

// The reason OpenSSL queued for the last failure, under a prefix that names
// the form the bytes were read as.
std::string ParserError(const char* form) {
  unsigned long code = ERR_peek_last_error();
  std::string text = std::string(form) + ": ";
  if (code == 0) {
    text += "malformed data";
  } else {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += buf;
  }
  ERR_clear_error();
  return text;
}

bool IsRsa(EVP_PKEY* key) { return EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA; }

}  // namespace

KeyResult ParsePrivateKey(std::string_view pem) {
  KeyResult result;
  std::string der;
  if (!FirstPemBlock(pem, der)) {
    result.error = kPrivateKeyFailed;
    return result;
  }
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS8_PRIV_KEY_INFO* info = d2i_PKCS8_PRIV_KEY_INFO(nullptr, &p, static_cast<long>(der.size()));
  if (!info) {
    result.error = ParserError("pkcs8");
    return result;
  }
  const bool whole = p == reinterpret_cast<const unsigned char*>(der.data()) + der.size();
  RsaKey key(whole ? EVP_PKCS82PKEY(info) : nullptr);
  PKCS8_PRIV_KEY_INFO_free(info);
  if (!whole) {
    ERR_clear_error();
    result.error = "pkcs8: trailing data after the key";
  } else if (!key) {
    result.error = ParserError("pkcs8");
  } else if (!IsRsa(key.get())) {
    result.error = kPrivateKeyFailed;
  } else {
    result.key = std::move(key);
  }
  return result;
}

KeyResult ParsePublicKey(std::string_view pem) {
  KeyResult result;
  std::string der;
  if (!FirstPemBlock(pem, der)) {
    result.error = kPublicKeyFailed;
    return result;
  }
  ERR_clear_error();
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  RsaKey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
  if (!key) {
    result.error = ParserError("pkix");
  } else if (p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    result.error = "pkix: trailing data after the key";
  } else if (!IsRsa(key.get())) {
    result.error = kPublicKeyFailed;
  } else {
    result.key = std::move(key);
  }
  return result;
}

}  // namespace alipay
