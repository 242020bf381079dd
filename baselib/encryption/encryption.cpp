// MD5 goes through OpenSSL's direct digest functions (marked deprecated in
// OpenSSL 3): the EVP route loads the OpenSSL configuration file and sets up
// the default provider on first use, which costs a module program, started
// for one request and checking one signature, more than its whole start.
#define OPENSSL_SUPPRESS_DEPRECATED

#include "baselib/encryption/encryption.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <memory>
#include <mutex>

#include "baselib/common/random.h"

namespace baselib::encryption {
namespace {

constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = 16;

std::mutex g_secretsMutex;
Secrets g_secrets = DefaultSecrets();

std::string Hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

std::string DigestHex(std::string_view text, const EVP_MD* kind) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(text.data(), text.size(), digest, &len, kind, nullptr);
  return Hex(digest, len);
}

std::string Md5Hex(std::string_view text) {
  unsigned char digest[MD5_DIGEST_LENGTH];
  MD5(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  return Hex(digest, sizeof digest);
}

// The cipher key of a key text: texts shorter than 8 characters are first
// replaced by their salted digest.
std::string CipherKey(std::string_view keyText) {
  std::string k = keyText.size() < 8 ? Md5enCode(keyText) : std::string(keyText);
  return getKeyBytes(k);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

Secrets DefaultSecrets() { return Secrets{"zK7#q2", "W9$m"}; }

void SetSecrets(const Secrets& secrets) {
  std::lock_guard<std::mutex> lock(g_secretsMutex);
  g_secrets = secrets;
}

Secrets CurrentSecrets() {
  std::lock_guard<std::mutex> lock(g_secretsMutex);
  return g_secrets;
}

std::string Md5enCode(std::string_view text) {
  std::string salted = CurrentSecrets().passwordSalt;
  salted.append(text);
  return Md5Hex(salted);
}

std::string Md5_default(std::string_view text) { return Md5Hex(text); }

std::string Sha256Hex(std::string_view text) { return DigestHex(text, EVP_sha256()); }

std::string getKeyBytes(std::string_view text) {
  std::string t(text);
  t += CurrentSecrets().keySalt;
  return Md5_default(t);
}

CipherResult Encrypt(std::string_view keyText, std::string_view data) {
  CipherResult r;
  std::string key = CipherKey(keyText);
  unsigned char nonce[kNonceSize];
  baselib::common::RandomBytes(nonce, sizeof nonce);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  std::string out(kNonceSize + data.size() + kTagSize, '\0');
  std::copy(nonce, nonce + kNonceSize, out.begin());
  int len = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), outBytes + kNonceSize, &len, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), outBytes + kNonceSize + len, &len) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, outBytes + kNonceSize + data.size()) != 1) {
    r.error = "cipher error";
    return r;
  }
  r.bytes = std::move(out);
  return r;
}

CipherResult Decrpt(std::string_view keyText, std::string_view data) {
  CipherResult r;
  if (data.size() < kNonceSize + kTagSize) {
    r.error = "src data length error";
    return r;
  }
  std::string key = CipherKey(keyText);
  const auto* in = reinterpret_cast<const unsigned char*>(data.data());
  size_t textLen = data.size() - kNonceSize - kTagSize;
  std::string out(textLen, '\0');
  unsigned char tag[kTagSize];
  std::copy(in + kNonceSize + textLen, in + data.size(), tag);
  CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  auto* outBytes = reinterpret_cast<unsigned char*>(out.data());
  // The tag check inside EVP_DecryptFinal_ex is constant-time.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()), in) != 1 ||
      EVP_DecryptUpdate(ctx.get(), outBytes, &len, in + kNonceSize, static_cast<int>(textLen)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), outBytes + len, &len) != 1) {
    r.error = "message authentication failed";
    return r;
  }
  r.bytes = std::move(out);
  return r;
}

std::string Encode(std::string_view text, std::string_view keyText) {
  CipherResult r = Encrypt(keyText, text);
  if (!r.error.empty()) return "";
  return Base64Encode(r.bytes);
}

std::string Decode(std::string_view text, std::string_view keyText) {
  if (text.empty()) return "";
  std::string raw;
  if (!Base64Decode(text, raw) || raw.empty()) return "";
  CipherResult r = Decrpt(keyText, raw);
  return r.error.empty() ? r.bytes : "";
}

std::string Base64Encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(n < 0 ? 0 : static_cast<size_t>(n));
  return out;
}

std::string Base64UrlEncode(std::string_view bytes) {
  std::string out = Base64Encode(bytes);
  for (char& c : out) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
  out.clear();
  if (text.size() % 4 != 0) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
              (c == '=' && i + 2 >= text.size());
    if (!ok) return false;
  }
  if (text.size() >= 2 && text[text.size() - 2] == '=' && text.back() != '=') return false;
  std::string buf(text.size() / 4 * 3 + 1, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(buf.data()),
                          reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return false;
  // EVP_DecodeBlock counts the bytes that stand for "=" padding: drop them.
  size_t padding = 0;
  if (!text.empty() && text.back() == '=') ++padding;
  if (text.size() >= 2 && text[text.size() - 2] == '=') ++padding;
  buf.resize(static_cast<size_t>(n) - padding);
  out = std::move(buf);
  return true;
}

bool ConstantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace baselib::encryption
