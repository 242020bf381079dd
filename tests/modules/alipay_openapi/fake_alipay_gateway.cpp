#include "tests/modules/alipay_openapi/fake_alipay_gateway.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>

#include <nlohmann/json.hpp>

#include "baselib/encryption/encryption.h"
#include "baselib/http/url_encoding.h"
#include "baselib/network/http_client.h"

namespace alipaytest {
namespace {

// The gateway's own reading of a request's signature: "name=value" of every
// non-empty member but sign, sorted, joined by "&".
std::string SignedText(const Params& p) {
  std::vector<std::string> pieces;
  for (const auto& [k, v] : p) {
    if (k != "sign" && !v.empty()) pieces.push_back(k + "=" + v);
  }
  std::sort(pieces.begin(), pieces.end());
  std::string out;
  for (const auto& piece : pieces) out += (out.empty() ? "" : "&") + piece;
  return out;
}

bool Verifies(const std::string& publicPem, const std::string& text, const std::string& signBase64) {
  std::string sig;
  if (!baselib::encryption::Base64Decode(signBase64, sig)) return false;
  BIO* bio = BIO_new_mem_buf(publicPem.data(), static_cast<int>(publicPem.size()));
  EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                             reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

zdtest::CannedReply Reply(int status, std::string body) {
  zdtest::CannedReply r;
  r.status = status;
  r.reason = status == 200 ? "OK" : "Bad Request";
  r.body = std::move(body);
  r.headers = {{"Content-Type", "text/html;charset=utf-8"}};
  return r;
}

}  // namespace

Params DecodeForm(const std::string& body) {
  baselib::http::Values values;
  baselib::http::DecodeUrlEncoded(body, values);
  Params out;
  for (const auto& [k, list] : values) {
    if (!list.empty()) out[k] = list.front();
  }
  return out;
}

std::string EncodeForm(const Params& members) { return baselib::network::EncodeForm(members); }

FakeAlipayGateway::FakeAlipayGateway(TestKeyPair merchant, TestKeyPair gateway, std::string appId)
    : merchant_(std::move(merchant)), gateway_(std::move(gateway)), appId_(std::move(appId)) {
  server_.Answer("/gateway.do", [this](const zdtest::ReceivedRequest& r) { return Answer(r); });
}

std::vector<FakeAlipayGateway::Call> FakeAlipayGateway::Calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

void FakeAlipayGateway::SetQrCode(std::string address) {
  std::lock_guard lock(mutex_);
  qrCode_ = std::move(address);
}

void FakeAlipayGateway::Override(zdtest::CannedReply reply) {
  std::lock_guard lock(mutex_);
  overridden_ = true;
  override_ = std::move(reply);
}

void FakeAlipayGateway::SetCertifyId(std::string id) {
  std::lock_guard lock(mutex_);
  certifyId_ = std::move(id);
}

void FakeAlipayGateway::SetCertifyPassed(std::string passed) {
  std::lock_guard lock(mutex_);
  certifyPassed_ = std::move(passed);
}

bool FakeAlipayGateway::RequestSignatureOk(const Params& params) const {
  auto sign = params.find("sign");
  return sign != params.end() && Verifies(merchant_.publicPem, SignedText(params), sign->second);
}

std::string FakeAlipayGateway::Sign(const Params& members) const {
  Params signedPart = members;
  signedPart.erase("sign");
  signedPart.erase("sign_type");
  std::string text;
  for (const auto& [k, v] : signedPart) text += (text.empty() ? "" : "&") + k + "=" + v;
  return OpenSslSign(gateway_.pkcs8Pem, text);
}

std::string FakeAlipayGateway::NotificationBody(const Params& members) const {
  Params all = members;
  all["sign"] = Sign(members);
  all["sign_type"] = "RSA2";
  return EncodeForm(all);
}

zdtest::CannedReply FakeAlipayGateway::Answer(const zdtest::ReceivedRequest& request) {
  Call call;
  call.target = request.target;
  // A pre-order is a form POST to "?charset=utf-8"; a payment page is the
  // payer's browser opening the signed address (its query, charset first).
  const size_t q = request.target.find('?');
  const std::string query = q == std::string::npos ? "" : request.target.substr(q + 1);
  call.params = DecodeForm(request.method == "POST" ? request.body : query);
  call.signatureOk = (query == "charset=utf-8" || query.starts_with("charset=utf-8&")) && RequestSignatureOk(call.params);
  std::lock_guard lock(mutex_);
  calls_.push_back(call);
  if (overridden_) return override_;
  if (call.params["method"] == "alipay.trade.page.pay") {
    const bool ok = call.signatureOk && call.params["app_id"] == appId_;
    return Reply(ok ? 200 : 400, ok ? "<html><body>收银台</body></html>" : "验签出错");
  }
  const std::string& method = call.params["method"];
  if (method.starts_with("alipay.user.certify.open.")) {
    // The certification calls are GETs of the signed address; the answer
    // object is named after the method.
    std::string name = method;
    std::replace(name.begin(), name.end(), '.', '_');
    nlohmann::json answer;
    auto& r = answer[name + "_response"];
    auto biz = nlohmann::json::parse(call.params["biz_content"], nullptr, false);
    if (!call.signatureOk) {
      r = {{"code", "40002"}, {"msg", "Invalid Arguments"}, {"sub_code", "isv.invalid-signature"}};
    } else if (call.params["app_id"] != appId_) {
      r = {{"code", "40002"}, {"msg", "Invalid Arguments"}, {"sub_code", "isv.invalid-app-id"}};
    } else if (!biz.is_object()) {
      r = {{"code", "40004"}, {"msg", "Business Failed"}, {"sub_msg", "biz_content"}};
    } else if (method == "alipay.user.certify.open.initialize") {
      r = {{"code", "10000"}, {"msg", "Success"}, {"certify_id", certifyId_}};
    } else if (method == "alipay.user.certify.open.query") {
      r = {{"code", "10000"}, {"msg", "Success"}, {"passed", certifyPassed_}};
    } else {
      r = {{"code", "40004"}, {"msg", "Business Failed"}, {"sub_msg", "unknown method"}};
    }
    answer["sign"] = "not-checked-by-the-module";
    return Reply(200, answer.dump());
  }
  nlohmann::json answer;
  auto& r = answer["alipay_trade_precreate_response"];
  if (!call.signatureOk) {
    r = {{"code", "40002"}, {"msg", "Invalid Arguments"}, {"sub_code", "isv.invalid-signature"}, {"sub_msg", "验签出错"}};
  } else if (call.params["app_id"] != appId_) {
    r = {{"code", "40002"}, {"msg", "Invalid Arguments"}, {"sub_code", "isv.invalid-app-id"}};
  } else if (call.params["method"] != "alipay.trade.precreate") {
    r = {{"code", "40004"}, {"msg", "Business Failed"}, {"sub_msg", "unknown method"}};
  } else {
    auto biz = nlohmann::json::parse(call.params["biz_content"], nullptr, false);
    r = {{"code", "10000"}, {"msg", "Success"}, {"qr_code", qrCode_},
         {"out_trade_no", biz.is_object() ? biz.value("out_trade_no", "") : ""}};
  }
  answer["sign"] = "not-checked-by-the-module";
  return Reply(200, answer.dump());
}

}  // namespace alipaytest
