#pragma once
// A fake of the Alipay gateway on 127.0.0.1 (payments and face certification). It checks every call as the
// gateway does: the query "?charset=utf-8", the app id, and the RSA2
// signature of the form by the merchant's public key; a call that fails
// gets the gateway's invalid-signature answer. Pre-orders are answered
// with a payment address; payment pages (a browser opening a signed
// address) with a page. It signs the notifications
// it makes with its own private key, which the merchant configures as the
// gateway's public key.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/modules/alipay_openapi/test_keys.h"
#include "tests/support/fake_http_server.h"

namespace alipaytest {

using Params = std::map<std::string, std::string>;

class FakeAlipayGateway {
 public:
  FakeAlipayGateway(TestKeyPair merchant, TestKeyPair gateway, std::string appId);

  // The gateway address to configure: http://127.0.0.1:<port>/gateway.do
  std::string Url() const { return server_.Url("/gateway.do"); }

  struct Call {
    Params params;         // the form, decoded
    bool signatureOk = false;
    std::string target;    // path and query as sent
  };
  std::vector<Call> Calls() const;

  // The payment address the pre-orders answer with.
  void SetQrCode(std::string address);
  // Face certification: the id an opened certification gets, and the
  // query's `passed` ("T" once the person has passed the face check).
  void SetCertifyId(std::string id);
  void SetCertifyPassed(std::string passed);
  // Answer every call with this instead (garbage, another status, silence).
  void Override(zdtest::CannedReply reply);

  // The notification body the gateway posts for a paid pre-order: the
  // members form-encoded, with `sign` (over the others, `sign_type` left
  // out) and `sign_type` "RSA2".
  std::string NotificationBody(const Params& members) const;
  // The gateway's public key as the merchant configures it (Base64 body).
  std::string PublicKeyBody() const { return gateway_.publicBody; }
  // True when the parameters' sign is the merchant's signature of them.
  bool RequestSignatureOk(const Params& params) const;
  // The same members' signature, for tests that tamper with a body.
  std::string Sign(const Params& members) const;

 private:
  zdtest::CannedReply Answer(const zdtest::ReceivedRequest& request);

  TestKeyPair merchant_;
  TestKeyPair gateway_;
  std::string appId_;
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::string qrCode_ = "https://qr.alipay.com/bax00000000000000000000";
  std::string certifyId_ = "8a61d4ce0f3c4e8e9f2b1c0d5e6f7a8b";
  std::string certifyPassed_ = "F";
  bool overridden_ = false;
  zdtest::CannedReply override_;
  zdtest::FakeHttpServer server_;  // last: stopped before the rest goes
};

// name=value pairs of a form body, decoded ("+" a blank, %XX a byte).
Params DecodeForm(const std::string& body);
// The members form-encoded, names in order.
std::string EncodeForm(const Params& members);

}  // namespace alipaytest
