// Login cookies as a browser receives them, through the real server.
#include <gtest/gtest.h>

#include "tests/support/http_client.h"
#include "tests/support/test_env.h"
#include "web/ZD/cross_site.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/value_cache.h"
#include "zdbilling/local_server.h"
#include "zdbilling/router.h"

namespace zdbilling {
namespace {

// Builds a fresh router for each server, with one route that stands in for a sign-in. The values
// are fixed text, so the tests can compare whole Set-Cookie headers.
Router SignInRouter() {
  Router router;
  Route signIn;
  signIn.path = "/signin";
  signIn.bodyLimit = 4096;
  signIn.handler = [](baselib::http::ResponseWriter& w, baselib::http::Request& r) {
    // A true result means the refusal is already written, so the handler must return before it
    // sets a cookie or writes its own body.
    if (ZD::RefuseCrossSite(w, r)) return;
    // The order of these three calls is the order of the headers that AttributesAsSent reads by
    // index.
    ZD::SetLoginCookie(w, "zduss", "sealed-user");
    ZD::SetLoginCookie(w, "zdugs", "sealed-admin");
    ZD::SetLoginCookie(w, "uname", "alice");
    w.Write("0");
  };
  router.Add(signIn);
  return router;
}

TEST(LoginCookiesThroughServer, AttributesAsSent) {
  for (const char* ssl : {"0", "1"}) {
    zdtest::WriteAppConf(std::string("ssl = ") + ssl + "\n");
    // Cached values are dropped after the rewrite, so the second round is not answered with the
    // first round's ssl.
    ZD::ClearIsCacheValue("");
    LocalServer server(SignInRouter());
    ASSERT_EQ(server.error(), "");
    zdtest::HttpReply reply = zdtest::SendHttp(server.port(), zdtest::Call("POST", "/signin", {}, "u=alice"));
    ASSERT_EQ(reply.error, "");
    auto cookies = reply.Headers("Set-Cookie");
    ASSERT_EQ(cookies.size(), 3u);
    // With ssl 1 the text "; Secure" stands between HttpOnly and SameSite; with 0 nothing does.
    // Only zdugs is expected to be Strict.
    std::string secure = std::string(ssl) == "1" ? "; Secure" : "";
    EXPECT_EQ(cookies[0], "zduss=sealed-user; Path=/; Max-Age=86400; HttpOnly" + secure + "; SameSite=Lax");
    EXPECT_EQ(cookies[1], "zdugs=sealed-admin; Path=/; Max-Age=86400; HttpOnly" + secure + "; SameSite=Strict");
    EXPECT_EQ(cookies[2], "uname=alice; Path=/; Max-Age=86400; HttpOnly" + secure + "; SameSite=Lax");
  }
}

TEST(LoginCookiesThroughServer, CrossSitePostWithCookieIsRefused) {
  LocalServer server(SignInRouter());
  ASSERT_EQ(server.error(), "");
  zdtest::HttpReply refused = zdtest::SendHttp(
      server.port(), zdtest::Call("POST", "/signin", {{"Cookie", "zduss=x"}, {"Origin", "https://evil.example"}}, "a=1"));
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "-1|Cross-site request refused");
  // No cookie came back, so the handler stopped at the check.
  EXPECT_TRUE(refused.Headers("Set-Cookie").empty());
  // The same cookie passes when Origin names the loopback host, even without the server's port.
  zdtest::HttpReply sameSite = zdtest::SendHttp(
      server.port(), zdtest::Call("POST", "/signin", {{"Cookie", "zduss=x"}, {"Origin", "http://127.0.0.1"}}, "a=1"));
  EXPECT_EQ(sameSite.status, 200);
  // A foreign Origin alone is not refused: this request carries no cookie.
  zdtest::HttpReply gateway = zdtest::SendHttp(
      server.port(), zdtest::Call("POST", "/signin", {{"Origin", "https://gateway.example"}}, "a=1"));
  EXPECT_EQ(gateway.status, 200);
}

}  // namespace
}  // namespace zdbilling
