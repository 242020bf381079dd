/*
 * Checks the response writer's header and cookie handling, the guessing of a content type from the
 * first bytes, and the order in which a request looks up form values. The objects are filled by
 * hand and read back, with no server or connection involved.
 */
#include <gtest/gtest.h>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace baselib::http {
namespace {

TEST(ResponseWriter, FirstWriteCommitsStatusAndSniffedType) {
  ResponseWriter w;
  w.SetHeader("X-A", "1");
  // The first write fixes status and headers: 200 as none was set, and a type guessed from these
  // bytes. The later SetStatus and SetHeader calls have no effect.
  w.Write("<html>");
  w.SetStatus(500);
  w.SetHeader("X-B", "2");
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.GetHeader("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(w.GetHeader("X-B"), "");
  EXPECT_EQ(w.GetHeader("x-a"), "1");
}

TEST(ResponseWriter, SniffsByFirstBytes) {
  EXPECT_EQ(SniffContentType("\x89PNG\r\n\x1a\nrest"), "image/png");
  EXPECT_EQ(SniffContentType("\xFF\xD8\xFF\xE0"), "image/jpeg");
  EXPECT_EQ(SniffContentType("GIF89a"), "image/gif");
  // Leading blanks are skipped before the look for HTML, but a "<" further on does not make a text
  // HTML.
  EXPECT_EQ(SniffContentType("  <!DOCTYPE html>"), "text/html; charset=utf-8");
  EXPECT_EQ(SniffContentType("0|ok"), "text/plain; charset=utf-8");
  EXPECT_EQ(SniffContentType("a < b"), "text/plain; charset=utf-8");
}

TEST(ResponseWriter, SeveralCookies) {
  ResponseWriter w;
  CookieSpec a;
  a.name = "a";
  a.value = "1";
  a.sameSite = "Lax";
  CookieSpec b;
  b.name = "b";
  b.value = "2";
  b.maxAge = 60;
  b.secure = true;
  b.sameSite = "Strict";
  w.SetCookie(a);
  w.SetCookie(b);
  // Each cookie gets its own Set-Cookie line, in the order set. Cookie a has no maxAge, so its
  // line has no Max-Age; Path and HttpOnly appear without being asked for.
  auto all = w.headers().Values("Set-Cookie");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], "a=1; Path=/; HttpOnly; SameSite=Lax");
  EXPECT_EQ(all[1], "b=2; Path=/; Max-Age=60; HttpOnly; Secure; SameSite=Strict");
}

TEST(Request, BodyWinsOverQueryAndFirstValueCounts) {
  Request r;
  // Name a is in both places, so the body's p1 hides q1; b is only in the query, so FormValue
  // falls back to it while PostFormValue stays empty.
  r.query = {{"a", {"q1", "q2"}}, {"b", {"qb"}}};
  r.postForm = {{"a", {"p1"}}};
  EXPECT_EQ(r.FormValue("a"), "p1");
  EXPECT_EQ(r.FormValue("b"), "qb");
  EXPECT_EQ(r.QueryValue("a"), "q1");
  EXPECT_EQ(r.PostFormValue("b"), "");
  EXPECT_FALSE(r.HasFormValue("c"));
  EXPECT_EQ(r.FormMap().at("a"), "p1");
}

}  // namespace
}  // namespace baselib::http
