#include "baselib/jsonpath/pattern.h"

#include <gtest/gtest.h>

namespace baselib::jsonpath {
namespace {

TEST(MatchPattern, WholeTextOverUtf8Characters) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"a*", "a", true},
      {"a*", "abc", true},
      {"a*", "ba", false},
      {"*b*", "b", true},
      {"*b*", "abc", true},
      {"*b*", "ac", false},
      {"*", "", true},
      {"", "", true},
      {"", "a", false},
      {"?", "", false},
      {"?", "é", true},
      {"é?", "é", false},
      {"é?", "éé", true},
      {"??", "é", false},
      {"a?c", "abc", true},
      {"a*c*e", "abcde", true},
      {"a*c*e", "abcd", false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD", false},  // U+FFFD in the pattern matches nothing
      {"a\xFF", "a\xFF", false},                 // nor does a byte that is not UTF-8
      {"?", "\xFF", true},                       // a stray byte in the text is one character
      {"*", "\xFF\xFE", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
    EXPECT_EQ(MatchPattern(c.pattern, c.text), c.want);
  }
}

}  // namespace
}  // namespace baselib::jsonpath
