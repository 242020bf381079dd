// The module's callbacks to the panel against a fake panel on 127.0.0.1:
// what each sends, where, and what comes back when the panel refuses,
// fails or never answers.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/http/url_encoding.h"
#include "modules/common/module_frame.h"
#include "tests/support/fake_http_server.h"

namespace {

using baselib::encryption::Md5_default;
using namespace modules::common;

// Decodes a body so that tests compare plain values. A repeated name keeps its first value.
std::map<std::string, std::string> FormOf(const std::string& body) {
  baselib::http::Values values;
  baselib::http::DecodeUrlEncoded(body, values);
  std::map<std::string, std::string> out;
  for (auto& [k, v] : values) out[k] = v.empty() ? "" : v.front();
  return out;
}

zdtest::CannedReply Answer(const std::string& body) {
  zdtest::CannedReply reply;
  reply.body = body;
  return reply;
}

class HostCallbacksTest : public ::testing::Test {
 protected:
  // The first part is where to connect, the second the site's name for the Host header. They
  // differ on purpose: requests reach the fake panel while naming the public host.
  HostCallbacksTest() { host_ = {"http://127.0.0.1:" + std::to_string(panel_.port()), "shop.example.com:8080"}; }
  zdtest::FakeHttpServer panel_;
  HostAddress host_;
};

TEST_F(HostCallbacksTest, SettingsRequestsAreSignedOverTheModulesAddress) {
  panel_.Route("/process", Answer(R"({"appid":"A"})"));
  const std::string url = "http://shop.example.com:8080/modules/payment/XunHuPay/mapi.go";
  // The three calls go out in this order, and the checks below find them by position in what the
  // panel received.
  EXPECT_EQ(GetPayParameter("K", "5", url, "0", "0", host_), R"({"appid":"A"})");
  EXPECT_EQ(GetSMSParameter("K", "6", "http://shop.example.com:8080/modules/sms/S/mapi.go", "0", "0", host_),
            R"({"appid":"A"})");
  EXPECT_EQ(GetVerifiParameter("K", "8", "", "1", "3", host_), R"({"appid":"A"})");
  auto got = panel_.Received();
  ASSERT_EQ(got.size(), 3u);
  for (const auto& r : got) {
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/process?c=modules");
    EXPECT_EQ(r.Header("Host"), "shop.example.com:8080");
    EXPECT_EQ(r.Header("User-Agent"), "Zerdak Platform/1.0");
    EXPECT_EQ(r.Header("Content-Type"), "application/x-www-form-urlencoded");
  }
  auto pay = FormOf(got[0].body);
  EXPECT_EQ(pay["action"], "get_parameter");
  EXPECT_EQ(pay["type"], "payment");
  EXPECT_EQ(pay["pmid"], "5");
  // The sign covers the id, the key and the module's folder: "5", "K" and the address up to its
  // last slash, with "mapi.go" cut off. The address must be cut the same way on both sides or the
  // hashes differ.
  EXPECT_EQ(pay["sign"], Md5_default("5K" "http://shop.example.com:8080/modules/payment/XunHuPay/"));
  auto sms = FormOf(got[1].body);
  EXPECT_EQ(sms["type"], "sms");
  // The name of the id depends on the type: pmid for payment, smsid for sms, rnid for realname.
  EXPECT_EQ(sms["smsid"], "6");
  auto cert = FormOf(got[2].body);
  EXPECT_EQ(cert["type"], "realname");
  EXPECT_EQ(cert["rnid"], "8");
  EXPECT_EQ(cert["resellerMode"], "1");
  EXPECT_EQ(cert["resellerID"], "3");
  EXPECT_EQ(cert["sign"], Md5_default("8K"));  // an empty address: an empty base
}

TEST_F(HostCallbacksTest, BookingCallbacks) {
  panel_.Route("/process", Answer("0|1"));
  EXPECT_EQ(GetModuleParameter("K", "5", "2612170001", host_), "0|1");
  CompleteNotice n;
  n.pmid = "5";
  n.orderid = "2612170001";
  // An unescaped "&" would end the description at "T" and start a new field named "1".
  n.description = "充值CNY,[10.50],交易号:T&1";
  n.amount = "10.50";
  auto res = Complete("K", n, host_);
  // Complete reports a transport failure in error, apart from the panel's answer in body; the
  // parameter calls put both into one text.
  EXPECT_EQ(res.error, "");
  EXPECT_EQ(res.body, "0|1");
  auto got = panel_.Received();
  ASSERT_EQ(got.size(), 2u);
  auto params = FormOf(got[0].body);
  EXPECT_EQ(params["action"], "get_module_parameter");
  // The order here is pmid, orderid, key: "5", "2612170001", "K".
  EXPECT_EQ(params["sign"], Md5_default("52612170001K"));
  auto done = FormOf(got[1].body);
  EXPECT_EQ(done["action"], "complete");
  EXPECT_EQ(done["orderid"], "2612170001");
  EXPECT_EQ(done["description"], n.description);  // escaped on the wire, whole on arrival
  EXPECT_EQ(done["amount"], "10.50");
  // The notice did not set resellerMode; it is sent as "0" all the same.
  EXPECT_EQ(done["resellerMode"], "0");
  // For complete the first two change places: orderid, pmid, key. Swapping them would give a
  // different hash.
  EXPECT_EQ(done["sign"], Md5_default("26121700015K"));
}

TEST_F(HostCallbacksTest, RefusalsPassThroughAndFailuresAreNamed) {
  panel_.Route("/process", Answer("-1|Module not found"));
  // A refusal is an answer, so it comes back as the panel wrote it, without the "Error:" wording
  // of a failed call.
  EXPECT_EQ(GetPayParameter("K", "5", "", "0", "0", host_), "-1|Module not found");
  EXPECT_EQ(GetModuleParameter("K", "5", "1", host_), "-1|Module not found");

  // No panel is expected on this port. The text of each failure names the action that was being
  // called.
  HostAddress nowhere = {"http://127.0.0.1:1", "shop.example.com"};
  EXPECT_TRUE(GetPayParameter("K", "5", "", "0", "0", nowhere).starts_with("-1|get_parameter Error:"));
  EXPECT_TRUE(GetModuleParameter("K", "5", "1", nowhere).starts_with("-1|get_module_parameter Error:"));
  EXPECT_NE(Complete("K", CompleteNotice{}, nowhere).error, "");
}

// A panel that takes the request and never answers: the callback gives up.
TEST_F(HostCallbacksTest, ASilentPanelIsGivenUpOn) {
  zdtest::CannedReply silent;
  // The connection succeeds and no reply follows, so only a time limit in the callback can end
  // this test.
  silent.silent = true;
  panel_.Route("/process", silent);
  EXPECT_TRUE(GetModuleParameter("K", "5", "1", host_).starts_with("-1|get_module_parameter Error:"));
}

}  // namespace
