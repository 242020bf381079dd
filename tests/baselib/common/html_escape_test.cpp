/*
 * Checks that JSON text is rewritten to sit inside a script element without changing its value,
 * and that stored text becomes HTML with its existing entities left alone.
 */
#include "baselib/common/html_escape.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace baselib::common {
namespace {

TEST(JsonForPage, SafeInAScriptElementAndStillTheSameJson) {
  struct Case {
    const char* what;
    std::string json, page;
  } cases[] = {
      {"a script breakout", R"({"n":"</script><script>alert(1)</script>"})",
       R"({"n":"\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e"})"},
      {"an ampersand", R"(["a&b"])", R"(["a\u0026b"])"},
      {"line and paragraph separators", "[\"a\u2028b\u2029c\"]", R"(["a\u2028b\u2029c"])"},
      {"escapes stay", R"(["C:\\new\n"])", R"(["C:\\new\n"])"},
      {"no JSON at all", R"({"n":"a\q"})", "null"},
      {"a bare text", "</script>", "null"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    const std::string page = JsonForPage(c.json);
    EXPECT_EQ(page, c.page) << c.what;
    EXPECT_EQ(page.find('<'), std::string::npos) << c.what;
    // Empty input stays empty, which is not JSON, so it skips the parsing checks.
    if (!c.json.empty()) {
      // With exceptions off, bad text parses to a discarded value. The a\q row therefore still
      // checks that its page, null, is valid JSON, but skips the comparison of values, which could
      // not hold.
      auto before = nlohmann::json::parse(c.json, nullptr, false);
      auto after = nlohmann::json::parse(page, nullptr, false);
      EXPECT_FALSE(after.is_discarded()) << c.what;
      if (!before.is_discarded()) {
        EXPECT_EQ(before, after) << c.what;
      }
    }
  }
}

TEST(StoredTextAsHtml, SanitisedOrNotShownAsTyped) {
  EXPECT_EQ(StoredTextAsHtml("<img src=x onerror=alert(1)>"), "&lt;img src=x onerror=alert(1)&gt;");
  EXPECT_EQ(StoredTextAsHtml("Tom &amp; Jerry"), "Tom &amp; Jerry");  // sanitised once, not escaped twice
}

}  // namespace
}  // namespace baselib::common
