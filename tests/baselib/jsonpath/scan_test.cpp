// Escapes, and texts that are cut off or malformed: the scanner must give what
// its rules make of them and never read past the text.
#include <gtest/gtest.h>

#include "baselib/jsonpath/jsonpath.h"
#include "baselib/jsonpath/scan.h"

namespace baselib::jsonpath {
namespace {

TEST(Unescape, EscapesAndWhereTheTextEnds) {
  struct Case {
    const char* body;
    std::string want;
  };
  const Case cases[] = {
      {R"(a\"b\\c\/d)", "a\"b\\c/d"},
      {R"(\b\f\n\r\t)", "\b\f\n\r\t"},
      {R"(\u00e9)", "\xC3\xA9"},
      {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
      {R"(\ud83dx)", "\xEF\xBF\xBDx"},
      {R"(\ud83d)", "\xEF\xBF\xBD"},
      {R"(\ude00\ud83d)", "\xEF\xBF\xBD"},      // wrong order: one U+FFFD, both used up
      {R"(\ud83d\u0041)", "\xEF\xBF\xBD" "A"},  // a non-surrogate escape stays its own character
      {R"(\uzzzzA)", std::string("\0A", 2)},
      {R"(ab\u12)", "ab"},
      {"ab\\", "ab"},
      {R"(ab\qcd)", "ab"},
      {"ab\x01" "cd", "ab"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(detail::Unescape(c.body), c.want);
  }
}

TEST(Strings, RawKeepsItsClosingQuote) {
  Result r = Parse(R"("a\nb")");
  EXPECT_EQ(r.Raw, R"("a\nb")");
  EXPECT_EQ(r.Str, "a\nb");
  EXPECT_EQ(Get(R"({"a":"\ud83d\ude00"})", "a").Str, "\xF0\x9F\x98\x80");
  EXPECT_EQ(Get(R"({"a":"\ud83d"})", "a").Str, "\xEF\xBF\xBD");
  EXPECT_EQ(Get(R"({"a":"x\\"})", "a").Str, "x\\");
  EXPECT_EQ(Get(R"({"a":"unclosed\"})", "a").Raw, R"("unclosed\"})");
}

// Truncations and odd bytes of a realistic text: every prefix, queried with
// every kind of path, must give a result without reading out of range
// (AddressSanitizer watches the reads) or recursing without bound.
TEST(Robustness, PrefixesAndDeepNesting) {
  const std::string text =
      R"({"a":[{"b":1,"c":"x\"y"},{"b":2e3,"c":"\ud83d\ude00"}],"d":{"e.f":[true,false,null]},"g":-1.5})";
  const char* paths[] = {"a", "a.#", "a.#.b", "a.1.c", "a.#[b>1].c", "a.#[c%x*]#", "d.e\\.f.2", "*.#", "..#", "..0.g", "g"};
  for (size_t n = 0; n <= text.size(); ++n) {
    std::string cut = text.substr(0, n);
    for (const char* p : paths) {
      Result r = Get(cut, p);
      (void)r.String();
      (void)r.Value();
    }
    Result whole = Parse(cut);
    (void)whole.Array();
    (void)whole.Map();
    (void)whole.Value();
  }
  std::string deep(100000, '[');
  std::string path;
  for (int i = 0; i < 50000; ++i) path += "0.";
  EXPECT_FALSE(Get(deep, path).Exists());
  EXPECT_EQ(Get(deep, "#").Num, 1);
  (void)Parse(deep).Value();
  std::string deepObj;
  for (int i = 0; i < 50000; ++i) deepObj += "{\"a\":";
  std::string apath;
  for (int i = 0; i < 50000; ++i) apath += "a.";
  EXPECT_FALSE(Get(deepObj, apath + "x").Exists());
  EXPECT_FALSE(Get(deepObj, "a.#[a.a=1]").Exists());
}

}  // namespace
}  // namespace baselib::jsonpath
