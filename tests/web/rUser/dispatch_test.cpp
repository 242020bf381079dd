// The client area's dispatchers and the pure helpers of its proofs and
// return addresses (no database needed).
#include <gtest/gtest.h>

#include "tests/support/test_env.h"
#include "web/ZD/value_cache.h"
#include "web/rUser/action.h"
#include "web/rUser/proofs.h"
#include "web/rUser/registration.h"

namespace rUser {
namespace {

using baselib::http::Request;
using baselib::http::ResponseWriter;

// Compared as the whole body, including the closing line break, so a sign-out may write nothing
// else.
const char kLogoutScript[] = "<script type=\"text/javascript\">window.open('client?c=login','_top');</script>\n";

// Carries no cookies, so the dispatchers see someone who is not signed in.
Request Visitor() {
  Request r;
  r.method = "GET";
  r.path = "/rConsole";
  r.host = "shop.test";
  r.remoteAddr = "127.0.0.1:40000";
  return r;
}

// A word that differs in case or has a trailing space must not sign anyone out; it falls through
// to the dashboard like an unknown word. The output goes to the writer, so the returned text is
// empty either way.
TEST(Dispatch, WordsCompareExactly) {
  struct Case {
    const char* word;
    bool logout;  // else the dashboard, which sends a visitor to the sign-in page
  } cases[] = {{"logout", true}, {"Logout", false}, {"LOGOUT", false}, {"logout ", false}, {"", false},
               {"index", false}, {"goreferralurl", false}, {"referral", false}};
  for (const Case& c : cases) {
    Request r = Visitor();
    ResponseWriter w;
    EXPECT_EQ(Action(c.word, w, r), "") << c.word;
    if (c.logout) {
      EXPECT_EQ(w.body(), kLogoutScript) << c.word;
    } else {
      // Checks just the start of the script and leaves open which return address follows.
      EXPECT_NE(w.body().find("window.open('/client?r="), std::string::npos) << c.word << ": " << w.body();
    }
  }
}

TEST(Dispatch, SignOutDeletesEveryLoginCookie) {
  Request r = Visitor();
  ResponseWriter w;
  Action("logout", w, r);
  std::vector<std::string> cookies = w.headers().Values("Set-Cookie");
  for (const char* name : {"uname", "zduss", "zdugs", "zdlus", "updateChecked"}) {
    bool deleted = false;
    for (const auto& c : cookies) {
      // The "=;" right after the name demands both the full cookie name and an empty value;
      // Max-Age=0 then makes the browser drop the cookie at once. Further headers for the same
      // name do not disturb the check.
      if (c.starts_with(std::string(name) + "=;") && c.find("Max-Age=0") != std::string::npos) deleted = true;
    }
    EXPECT_TRUE(deleted) << name;
  }
}

// The returned text, the body and the cookies are checked separately, since each is a way of
// answering. The query names a captcha entry, so a word that looked it up would have something to
// reveal. "Checkcode" is here for its capital letter.
TEST(Dispatch, ActionsWithoutWorkWriteNothing) {
  for (const char* word : {"getcookies", "nothing", "", "Checkcode"}) {
    Request r = Visitor();
    ResponseWriter w;
    EXPECT_EQ(Actions(w, r, word, {{"sessionName", "is_vcode_graph_login_exKey"}}), "") << word;
    EXPECT_EQ(w.body(), "") << word;
    EXPECT_TRUE(w.headers().Values("Set-Cookie").empty()) << word;
  }
}

TEST(Proofs, KeysAndDigests) {
  // The file is written before the cache is cleared; the other way round, a read in between could
  // cache the old key again. The same order is needed for the second key below.
  zdtest::WriteAppConf("enKey = proofs-key");
  ZD::ClearIsCacheValue("");
  EXPECT_EQ(CaptchaKey("sendvcode"), "is_vcode_graph_sendvcode_exKey");
  EXPECT_EQ(CodeKey("email", "realname", ""), "is_vcode_email_realname_");
  EXPECT_EQ(CodeKey("sms", "reg", "abcd1234"), "is_vcode_sms_reg_abcd1234");
  std::string digest = AddressDigest("a@shop.test");
  // The digest is short and repeatable: equal addresses under one key give equal text, so it can
  // serve as the last part of a code's key.
  EXPECT_EQ(digest.size(), 8u);
  EXPECT_EQ(digest, AddressDigest("a@shop.test"));
  EXPECT_NE(digest, AddressDigest("b@shop.test"));
  zdtest::WriteAppConf("enKey = other-key");
  ZD::ClearIsCacheValue("");
  EXPECT_NE(digest, AddressDigest("a@shop.test"));  // the installation key is part of it
}

TEST(Registration, ReturnAddressStaysOnThisSite) {
  // The domain is configured with a capital letter, so the cases also show that hosts are compared
  // without regard to case.
  zdtest::WriteAppConf("enKey = proofs-key\ndomain = Shop.test\nport = 80");
  ZD::ClearIsCacheValue("");
  // Accepted addresses come back in lower case, path included. Another port on the own host is
  // fine, but a user part before "@" is not, because the real host comes after it. A line break is
  // refused since it could start a new response header.
  struct Case {
    const char* rurl;
    const char* want;  // "" = the console with a time stamp
  } cases[] = {
      {"/rConsole?c=myservice", "/rconsole?c=myservice"},
      {"/", "/"},
      {"http://shop.test/x", "http://shop.test/x"},
      {"https://SHOP.test", "https://shop.test"},
      {"https://shop.test:8443/y", "https://shop.test:8443/y"},
      {"//evil.test/x", ""},
      {"/\\evil.test", ""},
      {"http://evil.test/", ""},
      {"http://shop.test.evil.test/", ""},
      {"http://shop.test@evil.test/", ""},
      {"http://shop.test:80@evil.test/", ""},
      {"http://shop.test:@evil.test/", ""},
      {"javascript:alert(1)", ""},
      {"/x\r\nSet-Cookie: a=b", ""},
      {"relative/page", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string got = ReturnAddress(c.rurl);
    if (*c.want) {
      EXPECT_EQ(got, c.want) << c.rurl;
    } else {
      // The fallback is "rConsole?" with 9 characters plus a 14-character time stamp. The length
      // is checked and not the stamp, which changes with the clock.
      EXPECT_TRUE(got.starts_with("rConsole?") && got.size() == 9 + 14) << c.rurl << " -> " << got;
    }
  }
}

}  // namespace
}  // namespace rUser
