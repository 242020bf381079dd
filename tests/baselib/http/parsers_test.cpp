/*
 * Checks the parsers that turn raw request text into a request: URL-encoded pairs, cookies, path
 * cleaning, header parameters, multipart bodies, and the fill functions that combine them. Most
 * parsers write into containers the caller passes in and skip bad pieces, so the tests compare
 * both what was kept and what was reported. The last tests go through the fill functions, which
 * read the target, headers and body of a Request and set its other fields.
 */
#include <gtest/gtest.h>

#include "baselib/http/clean_path.h"
#include "baselib/http/cookie_header.h"
#include "baselib/http/header_params.h"
#include "baselib/http/multipart.h"
#include "baselib/http/request_fill.h"
#include "baselib/http/url_encoding.h"

namespace baselib::http {
namespace {

// A bad pair is dropped and counted while its neighbours stay: a broken escape in the value, or a
// semicolon anywhere in the pair. Empty stretches between ampersands are skipped without counting.
// In "&&a&=v", a gets an empty value and v an empty name.
TEST(UrlEncoding, DecodesAndDropsOnlyBadPairs) {
  struct Case {
    const char* in;
    Values want;
    size_t dropped;
  } cases[] = {
      {"a=1&b=2", {{"a", {"1"}}, {"b", {"2"}}}, 0},
      {"a=1&a=2", {{"a", {"1", "2"}}}, 0},
      {"a=x+y%20z%2B", {{"a", {"x y z+"}}}, 0},
      {"a=%E4%BD%A0", {{"a", {"\xE4\xBD\xA0"}}}, 0},
      {"a=1&b=%zz&c=3", {{"a", {"1"}}, {"c", {"3"}}}, 1},
      {"a=%4&c=3", {{"c", {"3"}}}, 1},
      {"a=%", {}, 1},
      {"a;b=1&c=2", {{"c", {"2"}}}, 1},
      {"&&a&=v", {{"a", {""}}, {"", {"v"}}}, 0},
      {"", {}, 0},
  };
  for (const auto& c : cases) {
    Values got;
    EXPECT_EQ(DecodeUrlEncoded(c.in, got), c.dropped) << c.in;
    EXPECT_EQ(got, c.want) << c.in;
  }
  Values capped;
  // The limit stops the reading without an error: a and b are kept, c is not.
  DecodeUrlEncoded("a=1&b=2&c=3", capped, FormLimits{.maxPairs = 2});
  EXPECT_EQ(capped.size(), 2u);
}

TEST(UrlEncoding, EscapePathKeepsSlashesAndEscapesTheRest) {
  // The percent sign is escaped as well, so decoding gives back the same path.
  EXPECT_EQ(EscapePath("/a b/c?d#e%"), "/a%20b/c%3Fd%23e%25");
  EXPECT_EQ(EscapePath("/x/\xE4"), "/x/%E4");
  EXPECT_EQ(PercentDecode("%2e%2E", false), std::optional<std::string>(".."));
  // With false a plus stays a plus; turning it into a blank belongs to form data, not to paths.
  EXPECT_EQ(PercentDecode("a+b", false), std::optional<std::string>("a+b"));
}

TEST(CookieHeader, FirstValueCountsAndBadPairsAreSkipped) {
  std::map<std::string, std::string> got;
  // In turn: a counts once with its first value, quotes around two are removed, a name with a
  // blank and a pair without "=" are skipped, d is kept empty, e is skipped for its control byte,
  // and UTF-8 bytes pass.
  ParseCookieHeader(" a=1; b=\"two\"; a=3; bad name=4; c; d=; e=x\x01y; f=\xE4\xBD\xA0", got);
  std::map<std::string, std::string> want = {{"a", "1"}, {"b", "two"}, {"d", ""}, {"f", "\xE4\xBD\xA0"}};
  EXPECT_EQ(got, want);
}

// ".." never climbs above the root, and a relative path gets a leading slash. A trailing slash is
// kept, so "/a/b/../" gives "/a/", but "/a/." gives "/a". Three dots are an ordinary name.
TEST(CleanPath, Table) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"", "/"},           {"/", "/"},
      {"//", "/"},         {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"},  {"/a/../b", "/b"},
      {"/../a", "/a"},     {"/a/b/", "/a/b/"},
      {"/a/..", "/"},      {"/a/.", "/a"},
      {"a/b", "/a/b"},     {"/static/css/../../conf/app.conf", "/conf/app.conf"},
      {"/a/b/../", "/a/"}, {"/...", "/..."},
  };
  for (const auto& c : cases) EXPECT_EQ(CleanPath(c.in), c.want) << c.in;
}

TEST(HeaderParams, QuotedAndPlainValues) {
  // The value and the parameter names are lower-cased, parameter values are not. Inside quotes a
  // backslash escapes the next character.
  HeaderValue v = ParseHeaderParams("Form-Data; name=\"a\\\"b\"; filename=x.png ;Other=1");
  EXPECT_EQ(v.value, "form-data");
  EXPECT_EQ(v.params["name"], "a\"b");
  EXPECT_EQ(v.params["filename"], "x.png");
  EXPECT_EQ(v.params["other"], "1");
  EXPECT_EQ(MultipartBoundary("multipart/form-data; boundary=\"xyz\""), "xyz");
  EXPECT_EQ(MultipartBoundary("multipart/mixed; boundary=xyz"), "");
  EXPECT_EQ(MultipartBoundary("multipart/form-data"), "");
}

// Builds one part, without the closing boundary. Each line in extra must bring its own CRLF, since
// the CRLF after it is the empty line that ends the headers.
std::string Part(const std::string& disposition, const std::string& data, const std::string& extra = "") {
  return "--XB\r\nContent-Disposition: " + disposition + "\r\n" + extra + "\r\n" + data + "\r\n";
}

TEST(Multipart, FieldsFilesAndDroppedParts) {
  // The file data holds CRLF and "--X", the start of the boundary "--XB", and ends in zero bytes;
  // all 11 bytes must come through. Text before the first and after the closing boundary is
  // ignored.
  std::string body = "preamble\r\n" + Part("form-data; name=\"a\"", "1") +
                     Part("form-data; name=\"file\"; filename=\"p.png\"", std::string("\x89PNG\r\n--X\0", 11),
                          "Content-Type: image/png\r\n") +
                     Part("form-data", "no name") + Part("attachment; name=\"z\"", "not form-data") +
                     Part("form-data; name=\"a\"", "2") + "--XB--\r\nepilogue";
  Values fields;
  std::vector<UploadedFile> files;
  // An empty result means success. The part without a name and the one that is not form-data are
  // left out without an error.
  EXPECT_EQ(ParseMultipart(body, "XB", fields, files), "");
  EXPECT_EQ(fields, (Values{{"a", {"1", "2"}}}));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].field, "file");
  EXPECT_EQ(files[0].fileName, "p.png");
  EXPECT_EQ(files[0].contentType, "image/png");
  EXPECT_EQ(files[0].data, std::string("\x89PNG\r\n--X\0", 11));
}

TEST(Multipart, TruncatedBodyKeepsEarlierPartsAndSaysWhy) {
  // The last part has no boundary after it, so its end is unknown: b is left out, and a, already
  // complete, stays.
  std::string body = Part("form-data; name=\"a\"", "1") + "--XB\r\nContent-Disposition: form-data; name=\"b\"\r\n\r\nhalf";
  Values fields;
  std::vector<UploadedFile> files;
  EXPECT_EQ(ParseMultipart(body, "XB", fields, files), "multipart: unexpected end of body");
  EXPECT_EQ(fields, (Values{{"a", {"1"}}}));

  Values none;
  EXPECT_EQ(ParseMultipart("garbage", "XB", none, files), "multipart: no parts");
  std::string many;
  for (int i = 0; i < 5; ++i) many += Part("form-data; name=\"n\"", "v");
  MultipartLimits limits;
  limits.maxParts = 3;
  EXPECT_EQ(ParseMultipart(many + "--XB--", "XB", none, files, limits),
            "multipart: too many parts");
  // Five parts against a limit of three: the error comes at the fourth, with the first three
  // already stored.
  EXPECT_EQ(none["n"].size(), 3u);
}

// The path is decoded while rawPath keeps the escapes, and dots are not resolved here: "%2e%2e"
// becomes ".." and stays in the path. A full URL replaces the host, and one without a path gets
// "/". A broken escape, "*" and a user name before the host are refused.
TEST(RequestFill, TargetForms) {
  struct Case {
    const char* target;
    bool ok;
    const char* host;
    const char* path;
    const char* rawPath;
    const char* rawQuery;
  } cases[] = {
      {"/a%20b?x=1", true, "h", "/a b", "/a%20b", "x=1"},
      {"/static/css/%2e%2e/x", true, "h", "/static/css/../x", "/static/css/%2e%2e/x", ""},
      {"http://Other:81/p?q", true, "Other:81", "/p", "/p", "q"},
      {"http://other?q=1", true, "other", "/", "/", "q=1"},
      {"http://other", true, "other", "/", "/", ""},
      {"/bad%zz", false, "h", "", "", ""},
      {"*", false, "h", "", "", ""},
      {"http://user@evil/", false, "h", "", "", ""},
  };
  for (const auto& c : cases) {
    Request r;
    r.host = "h";
    r.target = c.target;
    ASSERT_EQ(FillRequestTarget(r), c.ok) << c.target;
    if (!c.ok) continue;
    EXPECT_EQ(r.host, c.host) << c.target;
    EXPECT_EQ(r.path, c.path) << c.target;
    EXPECT_EQ(r.rawPath, c.rawPath) << c.target;
    EXPECT_EQ(r.rawQuery, c.rawQuery) << c.target;
  }
}

TEST(RequestFill, FormFromQueryAndBody) {
  Request r;
  r.method = "POST";
  r.rawQuery = "a=q&b=q";
  r.headers.Add("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  // Several Cookie headers are read as one list in order, so s keeps 1 from the first and u is
  // added from the second.
  r.headers.Add("Cookie", "s=1; t=2");
  r.headers.Add("Cookie", "s=9; u=3");
  r.body = "a=p&c=%zz&d=4";
  FillRequestForm(r);
  FillRequestCookies(r);
  EXPECT_EQ(r.FormValue("a"), "p");
  EXPECT_EQ(r.FormValue("b"), "q");
  EXPECT_FALSE(r.HasFormValue("c"));
  EXPECT_EQ(r.FormValue("d"), "4");
  EXPECT_EQ(r.Cookie("s"), "1");
  EXPECT_EQ(r.Cookie("u"), "3");

  Request get;
  get.method = "GET";
  get.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  get.body = "a=1";
  FillRequestForm(get);
  // A GET body is not read as a form, even with a form content type.
  EXPECT_TRUE(get.postForm.empty());

  Request mp;
  mp.method = "POST";
  mp.headers.Add("Content-Type", "multipart/form-data; boundary=XB");
  mp.body = Part("form-data; name=\"a\"", "m") + "--XB--";
  FillRequestForm(mp);
  EXPECT_EQ(mp.FormValue("a"), "m");
  EXPECT_EQ(mp.formError, "");

  Request noBoundary;
  noBoundary.method = "POST";
  noBoundary.headers.Add("Content-Type", "multipart/form-data");
  FillRequestForm(noBoundary);
  // Without a boundary the parts cannot be found; the caller learns this from formError.
  EXPECT_NE(noBoundary.formError, "");
}

}  // namespace
}  // namespace baselib::http
