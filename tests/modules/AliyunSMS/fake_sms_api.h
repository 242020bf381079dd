#pragma once
// A fake of the Aliyun SMS API on 127.0.0.1: it takes the signed SendSms
// GET, checks that the query is encoded and sorted as the API requires and
// recomputes the HMAC-SHA1 signature with its own code, and answers as the
// API does. What it received is kept for the test to read.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/fake_http_server.h"

namespace smstest {

// The API's percent-encoding, written apart from the module's.
std::string ApiEncode(const std::string& text);
// Base64 of HMAC-SHA1(key, text).
std::string HmacSha1Base64(const std::string& key, const std::string& text);

struct ApiCall {
  std::map<std::string, std::string> members;  // decoded, Signature included
  bool encodingOk = false;                     // the raw query is the canonical one
  bool signatureOk = false;
};

class FakeSmsApi {
 public:
  // secret: the AccessKey the module should sign with.
  explicit FakeSmsApi(std::string secret);
  // "http://127.0.0.1:<port>"
  std::string Base() const;
  // The Message of the answer to a well-signed call (default "OK"); an
  // empty text answers without a Message member. raw, when set, is sent as
  // the whole body instead.
  void SetMessage(const std::string& message);
  void SetRawAnswer(const std::string& body);
  std::vector<ApiCall> Calls() const;

 private:
  zdtest::CannedReply Answer(const zdtest::ReceivedRequest& request);

  std::string secret_;
  mutable std::mutex mu_;
  std::string message_ = "OK";
  std::string raw_;
  bool useRaw_ = false;
  std::vector<ApiCall> calls_;
  zdtest::FakeHttpServer server_;  // last: stopped before the rest goes
};

}  // namespace smstest
