// The module endpoints through the real server with the test module
// installed under bin/.
#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/zdbilling/module_fixture.h"

namespace zdbilling::moduletest {
namespace {

using zdtest::Call;
using zdtest::SendHttp;

// Drives the module endpoints over HTTP against the server that ModuleServerTest starts. A test
// installs the test module under one or more names with a mode, posts to it, and checks either the
// raw reply or the map echoed after "0|". Installation must come before the call, while WriteConf
// changes settings with the server still running. The last two tests use threads to fill the
// process slots, so they depend on overlapping calls and retry in rounds.
class ModuleEndpointsTest : public ModuleServerTest {
 protected:
  // The default host differs from the configured one, so posts that keep it also show that the
  // Host header is not relied on. The timeout must outlast the slow module calls of 3 and 4
  // seconds.
  zdtest::HttpReply Post(const std::string& target, const std::string& body, const std::string& host = "evil.example:9",
                         std::vector<std::pair<std::string, std::string>> headers = {}) {
    // The list is a by-value copy, so a caller can reuse its own list in a loop without gathering
    // Content-Type entries.
    headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
    return SendHttp(server_->port(), Call("POST", target, headers, body, host), std::chrono::seconds(60));
  }
};

TEST_F(ModuleEndpointsTest, PaymentBodyIsSplitRawAndAddressesComeFromTheConfiguration) {
  InstallModule("payment", "PayEcho", "answer");
  // Each pair is one parsing case: "b=c=d" has two equals signs and "noeq" has none, so both are
  // dropped, while "a2=" is kept with an empty value.
  const std::string body = "a=1%2B2&b=c=d&noeq&zerdak_method=get&zerdak_domain=evil&x=+y&a2=";
  auto reply = Post("/modules/payment/PayEcho/mapi.go?q=1", body);
  ASSERT_EQ(reply.status, 200) << reply.error;
  auto m = Echoed(reply.body);
  // Echoed gives an empty map for a reply without "0|", so stop here and show the body instead of
  // failing on every key.
  ASSERT_FALSE(m.empty()) << reply.body;
  // Form decoding would give "1+2" here and " y" for x; the raw split keeps the bytes as sent.
  EXPECT_EQ(m["a"], "1%2B2");
  EXPECT_EQ(m["x"], "+y");
  EXPECT_EQ(m["a2"], "");
  // Absence needs count(), because m["b"] would insert an empty value and look the same as a key
  // sent empty.
  EXPECT_EQ(m.count("b"), 0u);
  EXPECT_EQ(m.count("noeq"), 0u);
  EXPECT_EQ(m.count("q"), 0u);
  // The body said "get", so the value taken from the request wins over the posted one.
  EXPECT_EQ(m["zerdak_method"], "post");
  EXPECT_EQ(m["zerdak_bodyContent"], body);
  EXPECT_EQ(m["zerdak_ssl"], "0");
  // A forged Host changes none of the addresses a module builds on.
  EXPECT_EQ(m["zerdak_domain"], "shop.example.com:8080");
  EXPECT_EQ(m["zerdak_host"], "shop.example.com:8080/modules/payment/PayEcho/mapi.go?q=1");
  EXPECT_EQ(m["zerdak_requesturi"], "/modules/payment/PayEcho/mapi.go?q=1");
  EXPECT_EQ(m["zerdak_userip"], "127.0.0.1");
  EXPECT_EQ(m["zerdak_modulename"], "PayEcho");

  // WriteConf rewrites the whole file and clears the cached values. Port 8080 is still configured,
  // yet the domain below loses it once ssl is on.
  WriteConf("ssl = 1");
  m = Echoed(SendHttp(server_->port(), Call("GET", "/modules/payment/PayEcho/mapi.go?a=1", {}, "", "x:1")).body);
  EXPECT_EQ(m["zerdak_ssl"], "1");
  EXPECT_EQ(m["zerdak_domain"], "shop.example.com");
  EXPECT_EQ(m["zerdak_method"], "get");
  EXPECT_EQ(m.count("a"), 0u) << "the query reaches the module only inside zerdak_requesturi";
}

// In contrast to the payment handler, these decode the form: "a%26b+c" arrives as "a&b c".
TEST_F(ModuleEndpointsTest, LikeHandlersCopyTheDecodedForm) {
  InstallModule("product", "ProdEcho", "answer");
  InstallModule("sms", "SmsEcho", "answer");
  auto m = Echoed(Post("/modules/product/ProdEcho/mapi.go?fromquery=1", "zerdak_method=get&v=a%26b+c").body);
  EXPECT_EQ(m["zerdak_method"], "get") << "a form value of that name replaces it";
  EXPECT_EQ(m["v"], "a&b c");
  EXPECT_EQ(m.count("fromquery"), 0u) << "a POST takes its body alone";
  EXPECT_EQ(m.count("zerdak_bodyContent"), 0u);

  m = Echoed(Post("/modules/sms/SmsEcho/mapi.go", "zerdak_domain=evil.example&mobile=1").body);
  // Unlike zerdak_method above, a posted zerdak_domain does not survive.
  EXPECT_EQ(m["zerdak_domain"], "shop.example.com:8080");
  EXPECT_EQ(m["mobile"], "1");

  // With GET the query takes the place of the form; the three escaped bytes are one UTF-8
  // character.
  m = Echoed(SendHttp(server_->port(), Call("GET", "/modules/product/ProdEcho/mapi.go?k=%E4%B8%AD")).body);
  EXPECT_EQ(m["k"], "中");
  EXPECT_EQ(m["zerdak_method"], "get");
}

TEST_F(ModuleEndpointsTest, RefusalsAndReplies) {
  InstallModule("payment", "PayReply", "answer");
  // The directory alone marks a module as installed. InstallModule would also create the program,
  // so this is made by hand to get past the install check and fail at the start of the program.
  fs::create_directories(fs::path(zdtest::WorkDir()) / "static/modules/payment/NoProgram");
  struct Case {
    const char* what;
    const char* target;
    // Set even when the target names another module; "answer" there shows that the refusal does
    // not come from the module.
    const char* mode;  // of PayReply
    std::string want;  // exact body, or its beginning when prefix
    bool prefix;
  };
  // One leading "return=" is removed from a module's reply: "return=return=x" becomes "return=x",
  // and "returned" stays whole because it lacks the equals sign.
  const Case cases[] = {
      {"not installed", "/modules/payment/Nobody/mapi.go", "answer", "-1|Module does not exist", false},
      {"installed for another kind", "/modules/sms/PayReply/mapi.go", "answer", "-1|Module does not exist", false},
      {"not a plain name", "/modules/payment/Pay.Reply/mapi.go", "answer", "-1|Module does not exist", false},
      {"program missing from bin/", "/modules/payment/NoProgram/mapi.go", "answer", "-1|Module read error：", true},
      {"module fails its call", "/modules/payment/PayReply/mapi.go", "action-error",
       "-1|Module read error：the test module refuses this call", false},
      {"gateway answer", "/modules/payment/PayReply/mapi.go", "reply:return=success", "success", false},
      {"empty gateway answer", "/modules/payment/PayReply/mapi.go", "reply:return=", "", false},
      {"not the prefix", "/modules/payment/PayReply/mapi.go", "reply:returned", "returned", false},
      {"prefix once", "/modules/payment/PayReply/mapi.go", "reply:return=return=x", "return=x", false},
      {"script", "/modules/payment/PayReply/mapi.go", "reply:<script>alert(1)</script>",
       "<script>alert(1)</script>", false},
  };
  for (const Case& c : cases) {
    SetMode("PayReply", c.mode);
    auto reply = Post(c.target, "a=1");
    // Refusals also answer 200; the error is told only by the body.
    EXPECT_EQ(reply.status, 200) << c.what;
    if (c.prefix) {
      EXPECT_TRUE(reply.body.starts_with(c.want)) << c.what << ": " << reply.body;
      // The text after the prefix is not fixed, but some reason must follow it.
      EXPECT_GT(reply.body.size(), c.want.size()) << c.what;
    } else {
      EXPECT_EQ(reply.body, c.want) << c.what;
    }
  }
}

TEST_F(ModuleEndpointsTest, OnlyTrustedCallersReachProductSmsAndCertification) {
  InstallModule("product", "ProdEcho", "answer");
  InstallModule("sms", "SmsEcho", "answer");
  InstallModule("certification", "RnEcho", "answer");
  InstallModule("payment", "PayEcho", "answer");
  // A local proxy forwarding an outside client: the client is the caller.
  const std::vector<std::pair<std::string, std::string>> outside = {{"X-Forwarded-For", "203.0.113.5"}};
  for (const char* target : {"/modules/product/ProdEcho/mapi.go", "/modules/sms/SmsEcho/mapi.go",
                             "/modules/certification/RnEcho/mapi.go"}) {
    auto refused = Post(target, "a=1", "x", outside);
    EXPECT_EQ(refused.status, 403) << target;
    EXPECT_EQ(refused.body, kUntrustedCallerText) << target;
    // The same target without forwarding headers comes straight from loopback, which ties the 403
    // above to the header.
    auto accepted = Post(target, "a=1");
    EXPECT_TRUE(accepted.body.starts_with("0|")) << target << ": " << accepted.body;
  }
  // Behind a local proxy that sets only X-Real-IP, a client writing its own
  // X-Forwarded-For (loopback, junk or empty) is still a forwarded caller.
  for (const auto& forged : std::vector<std::vector<std::pair<std::string, std::string>>>{
           {{"X-Real-IP", "8.8.8.8"}, {"X-Forwarded-For", "127.0.0.1"}},
           {{"X-Forwarded-For", "junk"}},
           {{"X-Forwarded-For", ""}}}) {
    auto refused = Post("/modules/sms/SmsEcho/mapi.go", "a=1", "x", forged);
    EXPECT_EQ(refused.status, 403) << forged.front().second;
  }
  EXPECT_TRUE(Post("/modules/sms/SmsEcho/mapi.go", "a=1").body.starts_with("0|"));
  WriteConf("TrustedCallers = 203.0.113.0/24");
  EXPECT_TRUE(Post("/modules/product/ProdEcho/mapi.go", "a=1", "x", outside).body.starts_with("0|"));
  // Drops the trusted range again, so the payment post below cannot pass because of it.
  WriteConf("");
  // Gateways post to payment endpoints from anywhere.
  EXPECT_TRUE(Post("/modules/payment/PayEcho/mapi.go", "a=1", "x", outside).body.starts_with("0|"));
}

TEST_F(ModuleEndpointsTest, BusyPastTheModuleProcessLimit) {
  InstallModule("payment", "PaySlow", "slow");
  InstallModule("payment", "PayQuick", "answer");
  WriteConf("PaymentModuleProcesses = 1");
  // While the slow call holds the one slot the quick ones are refused; on a
  // loaded machine a quick one may get there first, and then the slow one is
  // the call refused: either shows the limit.
  std::atomic<bool> sawBusy{false};
  // A round in which no call was refused proves nothing, so up to ten are tried.
  for (int round = 0; round < 10 && !sawBusy; ++round) {
    std::atomic<bool> done{false};
    std::thread slow([&] {
      if (Post("/modules/payment/PaySlow/mapi.go", "delay_ms=3000").body == kModuleBusyText) sawBusy = true;
      done = true;
    });
    while (!done && !sawBusy) {
      auto reply = Post("/modules/payment/PayQuick/mapi.go", "a=1");
      if (reply.body == kModuleBusyText) sawBusy = true;
      // The pause leaves gaps in which the slow call can take the slot, and still allows many
      // tries within its 3 seconds.
      if (!sawBusy) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The thread uses this round's done flag by reference, so it must end before the flag goes out
    // of scope. Joining also waits for the slow call's reply before the slot is tested again.
    slow.join();
  }
  EXPECT_TRUE(sawBusy.load());
  // The slot is given back.
  EXPECT_TRUE(Post("/modules/payment/PayQuick/mapi.go", "a=1").body.starts_with("0|"));
}

// Anonymous posts that keep every payment slot busy leave the product, SMS
// and certification calls their own slots.
TEST_F(ModuleEndpointsTest, PaymentPostsHaveASlotShareOfTheirOwn) {
  InstallModule("payment", "PaySlow", "slow");
  InstallModule("product", "ProdEcho", "answer");
  InstallModule("sms", "SmsEcho", "answer");
  WriteConf("PaymentModuleProcesses = 2\nModuleProcesses = 2");
  std::atomic<bool> paymentsFull{false};
  std::atomic<int> otherCalls{0}, otherServed{0};
  for (int round = 0; round < 10 && otherCalls == 0; ++round) {
    std::vector<std::thread> slow;
    // Four overlapping posts compete for two payment slots, so at least one must be refused.
    for (int i = 0; i < 4; ++i) {
      slow.emplace_back([&] {
        if (Post("/modules/payment/PaySlow/mapi.go", "delay_ms=4000").body == kModuleBusyText) paymentsFull = true;
      });
    }
    // Once a payment post is refused, both payment slots are held.
    for (int wait = 0; wait < 300 && !paymentsFull; ++wait) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The wait above lasts about 3 seconds (300 times 10 ms), shorter than the 4-second calls.
    // Without a refusal the other kinds are not called, and the round is repeated.
    if (paymentsFull) {
      for (const char* target : {"/modules/product/ProdEcho/mapi.go", "/modules/sms/SmsEcho/mapi.go"}) {
        // Counted before the post, so a call that is not served leaves the two totals unequal.
        ++otherCalls;
        auto reply = Post(target, "a=1");
        if (reply.body.starts_with("0|")) {
          ++otherServed;
        } else {
          // A fatal assertion would leave the test with the threads unjoined, and destroying them
          // would terminate the process.
          ADD_FAILURE() << target << ": " << reply.body;
        }
      }
    }
    for (auto& t : slow) t.join();
  }
  EXPECT_TRUE(paymentsFull.load());
  EXPECT_EQ(otherServed.load(), otherCalls.load());
  // Without this, zero calls and zero served would pass the comparison above.
  EXPECT_GT(otherCalls.load(), 0);
}

}  // namespace
}  // namespace zdbilling::moduletest
