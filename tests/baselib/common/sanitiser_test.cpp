#include "baselib/common/sanitiser.h"

#include <gtest/gtest.h>

#include "baselib/common/text_case.h"

namespace baselib::common {
namespace {

struct Case {
  const char* in;
  const char* out;
};

// One row per character escape, in isolation and in the order they matter.
TEST(ConvertString, CharacterEscapes) {
  const Case cases[] = {
      {"a&b", "a&amp;b"},
      {"&amp;", "&amp;"},              // an escaped ampersand is not doubled
      {"&amp;&lt;", "&amp;&amp;lt；"},  // a typed entity is itself escaped
      {"a;b", "a；b"},
      {"$5", "＄5"},
      {"100%", "100％"},
      {"1<2", "1&lt;2"},
      {"3>2", "3&gt;2"},
      {"--", "&#45;&#45;"},
      {"---", "&#45;&#45;-"},
      {"say \"hi\"", "say &quot;hi&quot;"},
      {"it's", "it&#39;s"},
      {"a\x19" "b", "ab"},
      {"-\x19-", "--"},  // removed after the hyphen step: the two hyphens stay
      {"/* c */", "/﹡ c */"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertString(c.in), c.out) << c.in;
}

// Each keyword rule alone, then the interplay of several.
TEST(ConvertString, KeywordRules) {
  const Case cases[] = {
      // rule 1 (select + from), with 1=1
      {"select a from b", "Ｓelect a Ｆrom b"},
      {"SELECT 1=1 FROM t", "Ｓelect １=1 Ｆrom t"},
      // rule 2 (select + and), rule 3 (select + char)
      {"Select x AND y", "Ｓelect x Ａnd y"},
      {"select CHAR(65)", "Ｓelect Ｃhar(65)"},
      // "and" or "char" alone fire nothing; case kept
      {"Tom AND Jerry", "Tom AND Jerry"},
      {"Charlie", "Charlie"},
      // rules 4-11
      {"UPDATE t", "Ｕpdate t"},
      {"Delete it", "Ｄelete it"},
      {"INSERT x", "Ｉnsert x"},
      {"XP_cmdshell", "ＸＰ_cmdshell"},
      {"EXEC sp", "Ｅxec sp"},
      {"Truncate T", "Ｔruncate t"},
      {"DROP table", "Ｄrop table"},
      {"Alert(1)", "Ａlert(1)"},
      // rule 12 (where), with 1=1
      {"WHERE 1=1", "Ｗhere １=1"},
      {"where x", "Ｗhere x"},
      // rule 13 (" or " and a "1"): every or and every 1
      {"John or Mary 1", "john ｏr mary １"},
      {"A OR B 11 for order", "a ｏr b １１ fｏr ｏrder"},
      {"for 1 day", "for 1 day"},    // no blank-delimited or
      {"this or that", "this or that"},  // or without a 1
      // several rules: later rules lower-case earlier full-width capitals
      {"Select Name FROM users WHERE id=1", "ｓelect name ｆrom users Ｗhere id=1"},
      {"SELECT a FROM b WHERE 1=1 AND c", "ｓelect a ｆrom b Ｗhere １=1 ａnd c"},
      {"Update then Delete", "ｕpdate then Ｄelete"},
      {"select a from b where x or 1", "ｓelect a ｆrom b ｗhere x ｏr １"},
      // a rule's condition sees the escaped text lower-cased once
      {"DROP--", "Ｄrop&#45;&#45;"},
      {"up;date", "up；date"},
      // upper-case letters, full-width capitals and non-Latin text without a
      // keyword keep their case
      {"Hello ＡＢＣ Ωmega ÄÖÜ", "Hello ＡＢＣ Ωmega ÄÖÜ"},
      // with a keyword, the whole text is lower-cased by simple case mapping
      {"DELETE ＡＢＣ ΩMEGA ÄÖÜ İ", "Ｄelete ａｂｃ ωmega äöü i"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConvertString(c.in), c.out) << c.in;
}

TEST(ConvertString, MixedExampleKeepsCaseWhenNoRuleFires) {
  EXPECT_EQ(ConvertString("Tom & Jerry: 1<2 and 3>2; 100% $5 -- it's /* c */"),
            "Tom &amp; Jerry: 1&lt;2 and 3&gt;2； 100％ ＄5 &#45;&#45; it&#39;s /﹡ c */");
}

TEST(ConvertString, InvalidUtf8BytesSurvive) {
  EXPECT_EQ(ConvertString("DELETE \xff\xc3"), "Ｄelete \xff\xc3");
}

TEST(UnConvertString, ReversesWhatItCan) {
  const Case cases[] = {
      {"Tom &amp; Jerry: 1&lt;2 and 3&gt;2； 100％ ＄5 &#45;&#45; it&#39;s /﹡ c */",
       "Tom & Jerry: 1<2 and 3>2; 100% $5 -- it's /* c */"},
      {"ｓelect name ｆrom users Ｗhere id=1", "ｓelect name ｆrom users where id=1"},
      {"ｕpdate then Ｄelete", "update then delete"},
      {"Ｓelect Ｆrom Ｕpdate Ｉnsert Ｗhere ＸＰ_ Ｅxec Ｔruncate Ｄrop Ａlert Ｃhar Ｄelete",
       "select from update insert where xp_ exec truncate drop alert char delete"},
      {"say &quot;hi&quot;", "say \"hi\""},
      // not reversed: "Ａnd", "ｏr", "１"
      {"x Ａnd y ｏr １", "x Ａnd y ｏr １"},
      // the "ｕpdate" repair lower-cases the whole text
      {"ＡＢ ｕpdate", "ａｂ update"},
  };
  for (const auto& c : cases) EXPECT_EQ(UnConvertString(c.in), c.out) << c.in;
}

TEST(UnConvertString, RoundTripsTextWithoutKeywords) {
  for (const char* text : {"a & b", "1<2>0", "50% off $3", "don't \"quote\" -- /* */", "x;y"}) {
    EXPECT_EQ(UnConvertString(ConvertString(text)), text) << text;
  }
}

TEST(ToLowerSimple, MapsOneCharacterToOne) {
  EXPECT_EQ(ToLowerSimple("ABC xyz"), "abc xyz");
  EXPECT_EQ(ToLowerSimple("ＳＦＷ"), "ｓｆｗ");
  EXPECT_EQ(ToLowerSimple("İΣ"), "iσ");  // simple mapping: no dot above, no final sigma
  EXPECT_EQ(ToLowerSimple("中文"), "中文");
}

}  // namespace
}  // namespace baselib::common
