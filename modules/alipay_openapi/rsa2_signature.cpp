#include "modules/alipay_openapi/rsa2_signature.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "baselib/encryption/encryption.h"

namespace alipay {
namespace {

struct MdCtxFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

std::string OpenSslError(const char* what) {
  unsigned long code = ERR_peek_last_error();
  std::string text = what;
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    text += std::string(": ") + buf;
  }
  ERR_clear_error();
  return text;
}

std::string Join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& piece : pieces) {
    if (!out.empty()) out.push_back('&');
    out += piece;
  }
  return out;
}

// PKCS#1 v1.5 is the RSA default, but the key may carry other defaults:
// state the padding the gateway expects.
bool UsePkcs1Padding(EVP_PKEY_CTX* pctx) { return EVP_PKEY_CTX_set_rsa_padding(pctx, RSA_PKCS1_PADDING) > 0; }

}  // namespace

std::string RequestSignContent(const Params& params) {
  std::vector<std::string> pieces;
  for (const auto& [name, value] : params) {
    if (name != "sign" && !value.empty()) pieces.push_back(name + "=" + value);
  }
  std::sort(pieces.begin(), pieces.end());
  return Join(pieces);
}

std::string NotificationSignContent(const Params& params) {
  std::vector<std::string> pieces;  // the map's order is the names' byte order
  for (const auto& [name, value] : params) {
    if (name != "sign" && name != "sign_type") pieces.push_back(name + "=" + value);
  }
  return Join(pieces);
}

SignResult Rsa2Sign(std::string_view message, EVP_PKEY* privateKey) {
  if (!privateKey) return {"", "no private key"};
  ERR_clear_error();
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  size_t length = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), &pctx, EVP_sha256(), nullptr, privateKey) != 1 ||
      !UsePkcs1Padding(pctx) ||
      EVP_DigestSign(ctx.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    return {"", OpenSslError("sign")};
  }
  std::string signature(length, '\0');
  if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    return {"", OpenSslError("sign")};
  }
  signature.resize(length);
  return {baselib::encryption::Base64Encode(signature), ""};
}

VerifyResult verifyData(std::string_view message, std::string_view signatureBase64, EVP_PKEY* publicKey) {
  std::string signature;
  if (!baselib::encryption::Base64Decode(signatureBase64, signature)) return {false, "illegal base64 data in sign"};
  if (!publicKey) return {false, "no public key"};
  ERR_clear_error();
  MdCtx ctx(EVP_MD_CTX_new());
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, EVP_sha256(), nullptr, publicKey) != 1 ||
      !UsePkcs1Padding(pctx)) {
    return {false, OpenSslError("verify")};
  }
  int rc = EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size());
  if (rc != 1) {
    ERR_clear_error();
    return {false, "the signature does not match"};
  }
  return {true, ""};
}

}  // namespace alipay
