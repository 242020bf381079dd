// The message task's SMS half: queued SMS sent through the real AliyunSMS
// module program (started by the module endpoint, reading its keys through
// the settings callback) against a fake SMS API that recomputes the request
// signature; the remaining-SMS counter; failures; overlapping runs.
#include <filesystem>
#include <future>
#include <set>
#include <vector>

#include "fake_sms_api.h"
#include "fake_smtp_server.h"
#include "tests/zdbilling/message_task_support.h"
#include "web/ZD/settings.h"

namespace zdbilling::messagetest {
namespace {

namespace fs = std::filesystem;

constexpr int kAliyun = 9501;

// Each test starts with customer 100, one AliyunSMS record and a reachable fake API. It then
// queues rows with Queue, lets Run send them, and reads the outcome from the row's status, the
// logs table and the calls the fake API kept.
class SendSmsTest : public MessageTaskTest {
 protected:
  void SetUp() override {
    MessageTaskTest::SetUp();
    fs::path work(zdtest::WorkDir());
    fs::create_directories(work / "bin");
    fs::create_directories(work / "static/modules/sms/AliyunSMS");
    fs::path exe = work / "bin/AliyunSMS";
    // SetUp runs before every test, so the link may already be there, and create_symlink throws on
    // an existing name. symlink_status looks at the link itself, so a link whose target is gone
    // also counts as present.
    if (!fs::exists(fs::symlink_status(exe))) fs::create_symlink(ALIYUN_SMS_MODULE, exe);
    Record(kAliyun, 4, "/modules/sms/AliyunSMS/mapi.go", "1", "{\"AccessID\":\"test-id\",\"AccessKey\":\"test-secret\"}");
    ApiAt(api_.Base());
    // A numberofsend of 0 would only queue. 20 is above the twelve rows of the largest test here.
    Setting("smtp", "{\"numberofsend\":\"20\"}");
    User(100, "client@example.com", "13800000000");
  }

  // conf/app.conf with the SMS API's base address for the module.
  void ApiAt(const std::string& base) {
    zdtest::WriteAppConf("domain = " + std::string(moduletest::kMainHost) +
                             "\nport = 8080\nenKey = test-installation-key\nSelfURL = " + server_->base() + "\n",
                         "[AliyunSMS]\nApiURL = " + base + "\n");
    // Comes after the file is written, because a test can call ApiAt again once a run has already
    // read the earlier settings.
    ZD::ClearIsCacheValue("");
  }

  static std::string LastRemark() { return One("SELECT remark FROM logs ORDER BY id DESC LIMIT 1"); }

  // Must equal the AccessKey in SetUp's record, since the fake recomputes each signature with it.
  smstest::FakeSmsApi api_{"test-secret"};
};

TEST_F(SendSmsTest, SignedRequestsForEverySignName) {
  // These names hold characters that URL encoders treat differently: space, *, ~, +, / and
  // multi-byte UTF-8. The empty name must still travel as a member, as the count of 14 is checked
  // for it too.
  const std::string signNames[] = {"My Shop", "a*b~c", "阿里云短信测试", "云 商*店~+/", ""};
  for (const std::string& signName : signNames) {
    Setting("notification", nlohmann::json{{"sms_signature", signName}}.dump());
    const std::string id = Queue("100", "SMS Sender", "SMS_153|code=1234#name=张 三*~", 102, "");
    EXPECT_EQ(Run(), "Message[" + id + "] send:success<br />") << signName;
    EXPECT_EQ(Status(id), "2");
    // Stops the test here if nothing arrived, since back() on an empty vector is undefined.
    ASSERT_FALSE(api_.Calls().empty());
    smstest::ApiCall call = api_.Calls().back();
    EXPECT_TRUE(call.signatureOk) << signName;
    EXPECT_TRUE(call.encodingOk) << signName;
    EXPECT_EQ(call.members["SignName"], signName);
    EXPECT_EQ(call.members["TemplateCode"], "SMS_153");
    // The content splits at | into template and variables, then at # into pairs and at = into name
    // and value: code=1234#name=张 三*~ becomes a JSON object with two string members.
    EXPECT_EQ(call.members["TemplateParam"], "{\"code\":\"1234\",\"name\":\"张 三*~\"}");
    EXPECT_EQ(call.members["PhoneNumbers"], "13800000000");  // the user's own number
    EXPECT_EQ(call.members["AccessKeyId"], "test-id");
    EXPECT_EQ(call.members["Action"], "SendSms");
    EXPECT_EQ(call.members.size(), 14u);  // thirteen members and the signature
  }
  EXPECT_EQ(One("SELECT value FROM sysconfig WHERE type=0 AND ename='sms'"), "0");
  EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");
}

TEST_F(SendSmsTest, BulkRowsAndEmptyParameters) {
  // In a type 101 row the title carries the template and the content the numbers. In the type 105
  // row below, the content carries the template and sendto the number.
  const std::string bulk = Queue("0", "SMS_7|", "13800000000,13900000000", 101, "", "{}");
  const std::string own = Queue("0", "SMS Sender", "SMS_8|", 105, "13700000000", "{}");
  Run();
  EXPECT_EQ(Status(bulk), "2");
  EXPECT_EQ(Status(own), "2");
  auto calls = api_.Calls();
  ASSERT_EQ(calls.size(), 2u);
  // The comma list goes out as one request, so two rows make two calls, in the order they were
  // queued.
  EXPECT_EQ(calls[0].members["PhoneNumbers"], "13800000000,13900000000");
  EXPECT_EQ(calls[0].members["TemplateCode"], "SMS_7");
  EXPECT_EQ(calls[0].members["TemplateParam"], "");  // sent and signed, empty
  EXPECT_TRUE(calls[0].signatureOk);
  EXPECT_EQ(calls[1].members["PhoneNumbers"], "13700000000");
}

TEST_F(SendSmsTest, ApiAnswersAndFailures) {
  struct Case {
    // The prefix picks the setter. The substr offsets below, 4 and 8, are the lengths of "raw:"
    // and "message:".
    std::string answer;   // "message:<text>" or "raw:<body>"
    std::string content;
    std::string failure;  // "" when the message counts as sent
  } cases[] = {
      {"message:ok", "SMS_1|code=1", ""},
      {"message:isv.BUSINESS_LIMIT_CONTROL", "SMS_1|code=1", "isv.BUSINESS_LIMIT_CONTROL"},
      {"message:", "SMS_1|code=2", "send sms error"},
      {"raw:<html>busy</html>", "SMS_1|code=3", "invalid JSON answer"},
      {"raw:[\"OK\"]", "SMS_1|code=3", "JSON answer is not an object"},
      {"raw:{\"Message\":7}", "SMS_1|code=4", "JSON answer member Message is not a string"},
      {"message:OK", "no template bar", "短信模板格式不正确,请以格式 模板ID|变量填写"},
  };
  // Lower-case ok counts as sent. In the last case the API would answer OK, so the failure comes
  // from the content having no | between template and variables.
  for (const auto& c : cases) {
    if (c.answer.starts_with("raw:")) {
      api_.SetRawAnswer(c.answer.substr(4));
    } else {
      api_.SetMessage(c.answer.substr(8));
    }
    // Rows logged by an earlier case would upset the count of zero expected after a success.
    Sql("DELETE FROM logs");
    const std::string id = Queue("100", "SMS Sender", c.content, 102, "");
    const std::string reply = Run();
    if (c.failure.empty()) {
      EXPECT_EQ(reply, "Message[" + id + "] send:success<br />");
      EXPECT_EQ(Status(id), "2");
      EXPECT_EQ(One("SELECT COUNT(*) FROM logs"), "0");
    } else {
      EXPECT_EQ(reply, "Message[" + id + "] send:error:" + c.failure + "<br />") << c.answer;
      EXPECT_EQ(Status(id), "-1") << c.answer;
      EXPECT_EQ(LastRemark(), "SMS sender error:" + c.failure + " SMS Content [" + c.content + "]") << c.answer;
    }
  }
}

TEST_F(SendSmsTest, WrongKeyUnreachableApiAndNoModule) {
  // The module signs with a key the API does not know.
  Record(kAliyun, 4, "/modules/sms/AliyunSMS/mapi.go", "1", "{\"AccessID\":\"test-id\",\"AccessKey\":\"other\"}");
  // The fake still checks with test-secret, so a request signed with "other" is refused and the
  // API's own message ends up in the log.
  const std::string wrongKey = Queue("100", "SMS Sender", "SMS_1|code=1", 102, "");
  Run();
  EXPECT_EQ(Status(wrongKey), "-1");
  EXPECT_EQ(LastRemark(),
            "SMS sender error:Specified signature is not matched with our calculation. SMS Content [SMS_1|code=1]");

  ApiAt("http://127.0.0.1:" + std::to_string(mailertest::UnusedLoopbackPort()));
  const std::string unreachable = Queue("100", "SMS Sender", "SMS_1|code=2", 102, "");
  Run();
  EXPECT_EQ(Status(unreachable), "-1");
  // The wording of a connection failure is not fixed, so only the text around it is checked.
  EXPECT_TRUE(LastRemark().starts_with("SMS sender error:")) << LastRemark();
  EXPECT_TRUE(LastRemark().ends_with(" SMS Content [SMS_1|code=2]")) << LastRemark();

  // This was the only SMS module on record, so the row fails at once instead of staying queued.
  Sql("UPDATE sysconfig SET status=0 WHERE id=?", {kAliyun});
  const std::string disabled = Queue("100", "SMS Sender", "SMS_1|code=3", 102, "");
  EXPECT_EQ(Run(), "Message[" + disabled + "] send:error:SMS interface disabled<br />");
  EXPECT_EQ(Status(disabled), "-1");
  EXPECT_EQ(LastRemark(), "SMS sender error:SMS interface disabled SMS Content [SMS_1|code=3]");
}

TEST_F(SendSmsTest, TheFirstEnabledModuleAndItsRemainingCount) {
  moduletest::InstallModule("sms", "CounterSMS", "reply:0|120");
  Record(9502, 4, "/modules/sms/CounterSMS/mapi.go", "1", "{}");
  // The lower sort wins: CounterSMS at 1 goes before AliyunSMS at 5, and the fake API sees no
  // call.
  Sql("UPDATE sysconfig SET sort=5 WHERE id=?", {kAliyun});
  Sql("UPDATE sysconfig SET sort=1 WHERE id=9502");
  const std::string id = Queue("100", "SMS Sender", "SMS_1|code=1", 102, "");
  Run();
  EXPECT_EQ(Status(id), "2");
  // The module's reply 0|120 means sent, and what follows 0| becomes the counter.
  EXPECT_EQ(One("SELECT value FROM sysconfig WHERE type=0 AND ename='sms'"), "120");
  EXPECT_TRUE(api_.Calls().empty());
  EXPECT_EQ(ZD::ReadConfig("sms"), "120");  // the cached setting follows
  // A remainder that is not a number sets the counter to 0, replacing the 120.
  moduletest::SetMode("CounterSMS", "reply:0|lots");
  Queue("100", "SMS Sender", "SMS_1|code=1", 102, "");
  Run();
  EXPECT_EQ(One("SELECT value FROM sysconfig WHERE type=0 AND ename='sms'"), "0");

  // A module answering anything but "0|": the row fails, the counter stays.
  struct Case {
    std::string reply, remark;
  } cases[] = {
      {"<html>oops</html>", "SMS sender error:<html>oops</html> SMS Content [SMS_2|]"},
      {"-1|it's -1|gone", "SMS sender error:its gone SMS Content [SMS_2|]"},
      {"1|0", "SMS sender error:1|0 SMS Content [SMS_2|]"},
  };
  // In the second reply every "-1|" and the apostrophe are dropped: "-1|it's -1|gone" becomes
  // "it's gone", then "its gone". "1|0" contains no "-1|" and is logged whole.
  for (const auto& c : cases) {
    moduletest::SetMode("CounterSMS", "reply:" + c.reply);
    const std::string failed = Queue("100", "SMS Sender", "SMS_2|", 102, "");
    Run();
    EXPECT_EQ(Status(failed), "-1") << c.reply;
    EXPECT_EQ(LastRemark(), c.remark) << c.reply;
  }
  EXPECT_EQ(One("SELECT value FROM sysconfig WHERE type=0 AND ename='sms'"), "0");
}

TEST_F(SendSmsTest, OverlappingRunsSendEveryRowOnce) {
  std::vector<std::string> ids;
  for (int i = 0; i < 12; ++i) ids.push_back(Queue("100", "SMS Sender", "SMS_1|n=" + std::to_string(i), 102, ""));
  std::vector<std::future<std::string>> runs;
  // Without launch::async the calls could be deferred and run one after another inside get(), with
  // no overlap to test.
  for (int i = 0; i < 4; ++i) runs.push_back(std::async(std::launch::async, [this] { return Run(); }));
  // Waits for all four runs before any status is read, and rethrows what a run threw.
  for (auto& f : runs) f.get();
  // Each row was taken by one run. On a loaded machine a module program may
  // miss its start-up deadline: that row fails (-1) without reaching the
  // API, never twice.
  int sent = 0;
  for (const auto& id : ids) {
    const std::string status = Status(id);
    EXPECT_TRUE(status == "2" || status == "-1") << id << " " << status;
    sent += status == "2";
  }
  // Without this, a test in which every row failed would pass with zero calls.
  EXPECT_GT(sent, 0);
  auto calls = api_.Calls();
  EXPECT_EQ(calls.size(), static_cast<size_t>(sent));
  std::set<std::string> params;
  // Each row has its own n, from 0 to 11, so a row sent twice would add a call but no new member
  // to the set.
  for (auto& c : calls) params.insert(c.members["TemplateParam"]);
  EXPECT_EQ(params.size(), calls.size());  // no message twice
}

}  // namespace
}  // namespace zdbilling::messagetest
