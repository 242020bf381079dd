// The module frame's pure parts: where the installation's configuration is
// found, the request defaults and references, the bridge's signatures and
// the configuration pages.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "baselib/encryption/encryption.h"
#include "modules/common/module_frame.h"
#include "tests/support/test_env.h"

namespace {

namespace fs = std::filesystem;
using baselib::encryption::Md5_default;
using namespace modules::common;

TEST(ModuleFrame, AppConfIsFoundFromTheWorkingDirectory) {
  // Just one closing "bin" folder is dropped, with or without a slash after it:
  // "/opt/panel/bin/bin" gives "/opt/panel/bin/conf/app.conf". Backslashes become slashes. The
  // name has to be the whole last part, so "sbin" and "binpanel" stay.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/panel", "/opt/panel/conf/app.conf"},
      {"/opt/panel/bin", "/opt/panel/conf/app.conf"},
      {"/opt/panel/bin/", "/opt/panel/conf/app.conf"},
      {"C:\\zd\\bin", "C:/zd/conf/app.conf"},
      // a "bin" that is not the program folder is part of the path
      {"/opt/binpanel", "/opt/binpanel/conf/app.conf"},
      {"/srv/bin/panel", "/srv/bin/panel/conf/app.conf"},
      {"/opt/panel/sbin", "/opt/panel/sbin/conf/app.conf"},
      {"/opt/panel/bin/bin", "/opt/panel/bin/conf/app.conf"},
  };
  for (const auto& [dir, want] : cases) EXPECT_EQ(AppConfPathFor(dir), want) << dir;
}

TEST(ModuleFrame, KeyAndListenerComeFromTheInstallation) {
  const std::string root = zdtest::WorkDir() + "/inst";
  zdtest::WriteFile(root + "/conf/app.conf", "[listen]\nenKey = k-123\nSelfURL = http://127.0.0.1:9999/\n");
  fs::create_directories(root + "/bin");
  EXPECT_EQ(ReadInstallationKey(root), "k-123");
  // The key is the same whether the program starts in the root or in bin.
  EXPECT_EQ(ReadInstallationKey(root + "/bin"), "k-123");
  // SelfURL loses its closing slash, so a path can be appended directly.
  EXPECT_EQ(ReadSelfAddress(root + "/bin"), "http://127.0.0.1:9999");

  zdtest::WriteFile(root + "/conf/app.conf", "[listen]\nport = 8080\nenKey =\n");
  EXPECT_EQ(ReadInstallationKey(root).size(), 14u);  // the local time: matches nothing
  // Without SelfURL the address is built from the port.
  EXPECT_EQ(ReadSelfAddress(root), "http://127.0.0.1:8080");

  zdtest::WriteFile(root + "/conf/app.conf", "[listen]\nport = x\n");
  // With no enKey line at all the key is empty, unlike the blank enKey above, which is replaced by
  // 14 characters. A missing file also gives an empty key.
  EXPECT_EQ(ReadInstallationKey(root), "");
  // The port "x" is no number, so 80 takes its place.
  EXPECT_EQ(ReadSelfAddress(root), "http://127.0.0.1:80");
  EXPECT_EQ(ReadInstallationKey(root + "/nowhere"), "");
}

TEST(ModuleFrame, SchemeDefaultsAndReferences) {
  EXPECT_EQ(Scheme({{"zerdak_ssl", "1"}}), "https://");
  // Only the exact text "1" means https; "01" and "true" do not.
  for (const char* ssl : {"0", "", "01", "true"}) EXPECT_EQ(Scheme({{"zerdak_ssl", ssl}}), "http://") << ssl;
  EXPECT_EQ(Scheme({}), "http://");

  // Unusable values are replaced, not refused: "abc" gives way to a generated id of 14 characters,
  // the absent pmid to one of 12, and the amount to "-1".
  PaymentIds ids = PaymentDefaults({{"orderid", "abc"}, {"amount", "x"}, {"resellerMode", "?"}});
  EXPECT_EQ(ids.orderid.size(), 14u);
  EXPECT_EQ(ids.pmid.size(), 12u);
  EXPECT_EQ(ids.amount, "-1");
  EXPECT_EQ(ids.resellerMode, "0");
  EXPECT_EQ(ids.resellerID, "0");
  // A lone "-" is kept, so an orderid that passes the defaults need not be a valid number.
  for (const char* kept : {"12.5", "-", "7"}) {
    EXPECT_EQ(PaymentDefaults({{"orderid", kept}}).orderid, kept);
  }

  ids = PaymentDefaults({{"orderid", "2612170001"}, {"pmid", "5"}, {"resellerMode", "1"}, {"resellerID", "42"}});
  // The parts are resellerMode, resellerID, pmid and orderid, in that order.
  EXPECT_EQ(OrderReference(ids), "1_42_5_2612170001");
  EXPECT_EQ(TypedOrderReference("0_0_5_9", "2"), "0_0_5_9_2");
  EXPECT_EQ(TypedOrderReference("0_0_5_9", ""), "0_0_5_9_0");
  // A type that is not numeric counts as "0", so the reference still has five parts.
  EXPECT_EQ(TypedOrderReference("0_0_5_9", "wx"), "0_0_5_9_0");

  auto parsed = ParseOrderReference("0_0_5_9_2");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->pmid, "5");
  EXPECT_EQ(parsed->orderid, "9");
  // Three parts are too few: the orderid would be missing.
  EXPECT_FALSE(ParseOrderReference("0_0_5"));
  EXPECT_FALSE(ParseOrderReference(""));
}

TEST(ModuleFrame, BridgeSignatures) {
  const std::string key = "inst-key";
  Args pay = {{"orderid", "77"}, {"amount", "10.5"}, {"pmid", "3"}};
  // The order is orderid, amount, key, pmid. As the amount is covered, raising it to 1000 below
  // breaks the sign.
  pay["sign"] = Md5_default("77" "10.5" + key + "3");
  EXPECT_TRUE(PaymentRequestSignMatches(pay, key));
  EXPECT_FALSE(PaymentRequestSignMatches(pay, "other"));
  // An empty key must match nothing, or an installation without a key would accept a sign that
  // anybody can compute.
  EXPECT_FALSE(PaymentRequestSignMatches(pay, ""));
  Args changed = pay;
  changed["amount"] = "1000";
  EXPECT_FALSE(PaymentRequestSignMatches(changed, key));
  Args unsigned_ = pay;
  unsigned_.erase("sign");
  EXPECT_FALSE(PaymentRequestSignMatches(unsigned_, key));

  Args send = {{"action", "send"}, {"subaction", ""}, {"smsid", "4"}};
  // The empty subaction adds nothing to the signed text, which is just "send", the key and "4".
  send["sign"] = Md5_default("send" + key + "4");
  EXPECT_TRUE(ActionSignMatches(send, key, "4"));
  // The id is taken from the argument, not from the smsid in the request, so the caller must pass
  // the one that was signed.
  EXPECT_FALSE(ActionSignMatches(send, key, "0"));
  // An empty key signs nothing, even a sign made with it.
  send["sign"] = Md5_default("send4");
  EXPECT_FALSE(ActionSignMatches(send, "", "4"));

  EXPECT_EQ(InvalidSignReply({{"pmid", "7"}}, true), "-1|Invalid sign|7");
  EXPECT_EQ(InvalidSignReply({}, true), "-1|Invalid sign|");
  // The pmid is echoed only when it is clean enough to print; "<b>" is dropped and the field stays
  // empty. With false as the last argument the reply ends in "0", whatever the pmid.
  EXPECT_EQ(InvalidSignReply({{"pmid", "<b>"}}, true), "-1|Invalid sign|");
  EXPECT_EQ(InvalidSignReply({{"pmid", "7"}}, false), "-1|Invalid sign|0");
}

TEST(ModuleFrame, ConfigurationPages) {
  const std::string key = "inst-key";
  zdtest::WriteFile("static/modules/payment/PayX/js/admin_payment_config.js", "var form = 1;");
  // A script whose text starts with "-1" reads like an error reply, so ConfigPage reports it as
  // not found although the file exists.
  zdtest::WriteFile("static/modules/payment/PayX/js/reseller_payment_config.js", "-1 not ready");
  // Lies two folders above js, exactly where "../../secret" would lead, so the refusal below is
  // not owed to a missing file.
  zdtest::WriteFile("static/modules/payment/secret.js", "outside");
  // Signs the request as the bridge would, over action, key and pmid. A separate signKey lets a
  // test sign with one key and check with another.
  auto page = [&](const std::string& action, const std::string& pmid, const std::string& signKey) {
    Args a = {{"action", action}, {"pmid", pmid}};
    a["sign"] = Md5_default(action + signKey + pmid);
    return ConfigPage(ModuleKind::Payment, "PayX", a, key);
  };
  EXPECT_TRUE(IsConfigPage(ModuleKind::Payment, "admin_payment_config"));
  EXPECT_TRUE(IsConfigPage(ModuleKind::Sms, "reseller_sms_config"));
  EXPECT_FALSE(IsConfigPage(ModuleKind::Sms, "admin_payment_config"));
  EXPECT_EQ(page("admin_payment_config", "7", key), "var form = 1;");
  EXPECT_EQ(page("reseller_payment_config", "7", key), "-1|Script file not found!");
  EXPECT_EQ(page("admin_payment_config", "7", "wrong"), "-1|Invalid sign|7");
  EXPECT_EQ(Module_OpenFile(ModuleKind::Payment, "PayX", "../../secret"), "-1|Script file not found");
  // An empty name is not an error: it gives an empty text.
  EXPECT_EQ(Module_OpenFile(ModuleKind::Payment, "PayX", ""), "");

  Args cert = {{"action", "admin_certification_config"}};
  // The request has no rnid, so the sign is made over "0". It is accepted, and the reply is about
  // the script, which was not written for CertX.
  cert["sign"] = Md5_default("admin_certification_config" + key + "0");
  EXPECT_EQ(ConfigPage(ModuleKind::Certification, "CertX", cert, key), "-1|Script file not found!");
  cert["sign"] = "x";
  EXPECT_EQ(ConfigPage(ModuleKind::Certification, "CertX", cert, key), "-1|Invalid sign|0");
}

TEST(ModuleFrame, GatewayFieldsAreDecodedFromTheRawBody) {
  // The field "a" is present twice, as "raw" among the arguments and as "1" in the body. The body
  // wins.
  auto fields = GatewayFields({{"zerdak_bodyContent", "a=1&title=%E5%85%85%E5%80%BC&note=x+y&empty="}, {"a", "raw"}});
  ASSERT_TRUE(fields);
  EXPECT_EQ((*fields)["a"], "1");
  EXPECT_EQ((*fields)["title"], "充值");
  EXPECT_EQ((*fields)["note"], "x y");
  EXPECT_EQ((*fields)["empty"], "");
  // With status given twice there is no telling which one counts, so the whole body is refused
  // instead of one value being chosen. An absent body, in contrast, gives an empty map.
  EXPECT_FALSE(GatewayFields({{"zerdak_bodyContent", "status=XX&status=OD"}}));
  EXPECT_TRUE(GatewayFields({})->empty());
}

TEST(ModuleFrame, JsonMembers) {
  EXPECT_EQ(JsonMember(R"({"appid":"a1","n":5,"o":{"x":"y"}})", "appid"), "a1");
  // A number comes back as its text.
  EXPECT_EQ(JsonMember(R"({"appid":"a1","n":5})", "n"), "5");
  EXPECT_EQ(JsonMember(R"({"u":"https:\/\/pay.example\/q"})", "u"), "https://pay.example/q");
  // Members are looked up at the top level only; "x" inside "o" is not found. Text that is not
  // JSON and a null member also give an empty string, so a caller cannot tell these cases apart.
  EXPECT_EQ(JsonMember(R"({"o":{"x":"y"}})", "x"), "");
  EXPECT_EQ(JsonMember("-1|Module not found", "appid"), "");
  EXPECT_EQ(JsonMember(R"({"a":null})", "a"), "");
}

}  // namespace
