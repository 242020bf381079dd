/*
 * Pins the exact text that the JSON readers and writers give for fixed inputs, mostly through
 * tables of input and expected bytes, so a change in escaping, key order or number form shows up
 * as a failing row. Reading is tested both as a raw text scan and as real parsing, writing from
 * nlohmann values, string members and database rows. The SqlDataReaderToJson tests call
 * zdtest::InitDatabase before they query; the others need no setup.
 */
#include "baselib/json/json.h"

#include <gtest/gtest.h>

#include <cmath>

#include "baselib/json/number_format.h"
#include "baselib/mysql/mysql.h"
#include "tests/support/test_env.h"

namespace baselib::json {
namespace {

// The rows fit a scan over characters, not a parse: an unquoted value stops at a comma, so [1,2]
// yields "[1". An empty result stands both for an empty value and for a missing key.
TEST(GetValue, ScansTheCompactText) {
  struct Case {
    const char* text;
    const char* key;
    const char* want;
  };
  const Case cases[] = {
      {R"({"a":"x","b":"y"})", "a", "x"},
      {R"({"a":"x","b":"y"})", "b", "y"},
      {R"({"a":"","b":"y"})", "a", ""},
      {R"({"n":5,"m":6})", "n", "5"},
      {R"({"n":5})", "n", "5"},
      {R"({"o":{"n":5},"m":1})", "n", "5}"},
      {R"({"a":true})", "a", "true"},
      {R"({"a":null,"b":1})", "a", "null"},
      {R"({"a":[1,2],"b":3})", "a", "[1"},
      {R"({"a":["x","y"]})", "a", "["},
      {R"({"a":[{"x":"y"}],"b":1})", "a", "[{"},
      {R"({"a":{"x":"1","y":"2"},"b":"3"})", "a", R"({"x":"1","y":"2"})"},
      {R"({"a":{"x":1},"b":2})", "a", R"({"x":1})"},
      {R"({"a":{}})", "a", "{}"},
      {R"({"a":{"x":{"y":"1"},"z":"2"}})", "a", R"({"x":{"y":"1"})"},
      {R"({"a":{"x":1},"b":"2"})", "a", R"({"x":1},"b":"2"})"},
      {R"({"a": "x"})", "a", " "},
      {R"({"a":"x\"y","b":"z"})", "a", "x\\"},
      {R"({"a":{"b":"1"},"b":"2"})", "b", "1"},
      {R"({"ename":"e","name":"n"})", "name", "n"},
      {R"({"a":",","b":"c"})", "a", ""},
      {R"("a":5)", "a", ""},
      {R"({"a":"x"})", "zz", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GetValue(c.text, c.key), c.want) << c.text << " key " << c.key;
  }
}

// "11" and " 1" must give "0", so the value is neither matched by prefix nor trimmed first.
TEST(GetValue, OneOrZeroReadsOnlyAnExactOne) {
  const char* text = R"({"a":"1","b":"0","c":"11","d":"","e":" 1"})";
  for (const char* key : {"b", "c", "d", "e", "missing"}) EXPECT_EQ(OneOrZero(text, key), "0") << key;
  EXPECT_EQ(OneOrZero(text, "a"), "1");
  EXPECT_EQ(OneOrZero("", "a"), "0");
}

TEST(GetValue, ReadsBackWhatSerializeEscaped) {
  StringMap m{{"html", "<b>Tom & Jerry</b>"}, {"line", "a\u2028b"}, {"cn", "中文"}};
  std::string text = Serialize(m).bytes;
  EXPECT_EQ(text, R"({"cn":"中文","html":"\u003cb\u003eTom \u0026 Jerry\u003c/b\u003e","line":"a\u2028b"})");
  EXPECT_EQ(GetValue(text, "html"), "<b>Tom & Jerry</b>");
  EXPECT_EQ(GetValue(text, "line"), "a\u2028b");
  EXPECT_EQ(GetValue(text, "cn"), "中文");
}

TEST(Serialize, SortsKeysEscapesAndFormatsNumbers) {
  // The numbers sit on both sides of the switch to exponent form: 1e20 and 0.000001 are written
  // out, 1e21 and 1e-7 are not.
  nlohmann::json v = {{"b", 1}, {"a", "x\ny\"\x01"}, {"c", 0.000001}, {"d", 1e21}, {"e", 1e20}, {"f", 1e-7},
                      {"g", nlohmann::json::array({true, nullptr, 2.5})}};
  EXPECT_EQ(Serialize(v).bytes,
            R"({"a":"x\ny\"\u0001","b":1,"c":0.000001,"d":1e+21,"e":100000000000000000000,"f":1e-7,"g":[true,null,2.5]})");
  // The literal is split after \xff because a hex escape would otherwise take the "b" of "byte" as
  // another digit.
  EXPECT_EQ(Serialize(nlohmann::json(std::string("bad\xff" "byte"))).bytes, R"("bad\ufffdbyte")");
  // nlohmann's own dump writes NaN as null; here the bytes must stay empty and the error must be
  // set.
  auto nan = Serialize(nlohmann::json(std::nan("")));
  EXPECT_EQ(nan.bytes, "");
  EXPECT_NE(nan.error, "");
}

TEST(NumberFormat, General) {
  struct Case {
    double v;
    const char* want;
  };
  // 0.1 + 0.2 keeps all 17 digits, so the short forms such as 1e+06 do not come from rounding to
  // six digits.
  const Case cases[] = {{1000000, "1e+06"}, {123456, "123456"}, {0.00001, "1e-05"}, {0.0001, "0.0001"},
                        {15000000, "1.5e+07"}, {-2.5, "-2.5"}, {0, "0"}, {0.1 + 0.2, "0.30000000000000004"}};
  for (const auto& c : cases) EXPECT_EQ(FormatGeneral(c.v), c.want) << c.v;
  EXPECT_EQ(FormatPlain(1e21), "1000000000000000000000");
  EXPECT_EQ(FormatPlain(1.5e-7), "0.00000015");
}

TEST(SerJSON, EmbedsOnlyRealJsonAndEscapesTheRest) {
  // An object, or an array of objects, is embedded when it parses. Other values become strings,
  // even valid JSON such as 1 or [1,2].
  EXPECT_EQ(SerJSON(Members{{"a", "1"}, {"b", R"({"c":"d"})"}}), R"({"a":"1","b":{"c":"d"}})");
  EXPECT_EQ(SerJSON(Members{{"a", "[1,2]"}}), R"({"a":"[1,2]"})");
  EXPECT_EQ(SerJSON(Members{{"a", R"([{"x":"y"}])"}}), R"({"a":[{"x":"y"}]})");
  EXPECT_EQ(SerJSON(Members{{"name", R"(Say "hi" \ bye)"}}), R"({"name":"Say \"hi\" \\ bye"})");
  EXPECT_EQ(SerJSON(Members{{"a", "{not json"}}), R"({"a":"{not json"})");
  EXPECT_EQ(SerJSON(Members{}), "");
  EXPECT_TRUE(nlohmann::json::accept(SerJSON(Members{{"q", "\"}"}, {"r", "{\"x\":1}"}})));
}

TEST(Deserialize, AcceptsOnlyObjectsOfStrings) {
  // One member of the wrong type empties the whole map, although "a" alone would have been fine.
  auto [bad, err] = Deserialize2(R"({"a":"1","b":2})");
  EXPECT_TRUE(bad.empty());
  EXPECT_NE(err, "");
  auto [good, err2] = Deserialize2(R"({"a":null,"b":"x"})");
  EXPECT_EQ(err2, "");
  EXPECT_EQ(good, (StringMap{{"a", ""}, {"b", "x"}}));
  // A bare null is an empty map without an error, unlike the empty text and the array below.
  auto [nul, err3] = Deserialize2("null");
  EXPECT_TRUE(nul.empty());
  EXPECT_EQ(err3, "");
  EXPECT_NE(Deserialize2("").second, "");
  EXPECT_NE(Deserialize2("[1]").second, "");
  auto [any, err4] = Deserialize(R"({"n":1.5,"o":{"k":[1]}})");
  EXPECT_EQ(err4, "");
  EXPECT_EQ(any["o"]["k"][0], 1);
}

TEST(JsonGetValue2, DefaultTextForms) {
  EXPECT_EQ(JsonGetValue2(R"({"n":1000000})", "n"), "1e+06");
  EXPECT_EQ(JsonGetValue2(R"({"n":123456})", "n"), "123456");
  EXPECT_EQ(JsonGetValue2(R"({"s":null})", "s"), "");
  EXPECT_EQ(JsonGetValue2(R"({"s":"x","b":false})", "b"), "false");
  EXPECT_EQ(JsonGetValue2("[1,2]", "0"), "");
  EXPECT_EQ(JsonGetValue2("not json", "a"), "");
  EXPECT_EQ(NewMyJsonPro("{").data, nullptr);
}

TEST(SqlDataReaderToJson, RowsAsJsonArray) {
  zdtest::InitDatabase();
  // Columns keep the order of the SELECT, and the number 7 comes out as a string.
  EXPECT_EQ(SqlDataReaderToJson("SELECT 7 AS id, 'He said \"hi\"' AS note, '{\"k\":\"v\"}' AS cfg"),
            R"([{"id":"7","note":"He said \"hi\"","cfg":{"k":"v"}}])");
  // CR LF turns into <br />, the tab is dropped and NULL becomes an empty string.
  EXPECT_EQ(SqlDataReaderToJson("SELECT ? AS a, NULL AS b", {"x\r\ny\tz"}), R"([{"a":"x<br />yz","b":""}])");
  // No rows and a failed query both give "", so the result alone does not tell them apart.
  EXPECT_EQ(SqlDataReaderToJson("SELECT 1 FROM DUAL WHERE 1 = 0"), "");
  EXPECT_EQ(SqlDataReaderToJson("SELECT nonsense FROM nowhere"), "");
}

TEST(SqlDataReaderToJson, AnyColumnTextGivesValidJson) {
  zdtest::InitDatabase();
  struct Case {
    const char* what;
    // json is the whole member value, with its own quotes where the column is written as a string.
    std::string stored, json;
  } cases[] = {
      {"a backslash", "C:\\new", R"("C:\\new")"},
      {"a lone line feed", "a\nb", R"("a\u000ab")"},
      {"a quote and a backslash", "\\\"", R"("\\\"")"},
      {"an object that is JSON", R"({"k":"v\\w"})", R"({"k":"v\\w"})"},
      {"text that only looks like an object", R"({"k":"v"} and more})", R"("{\"k\":\"v\"} and more}")"},
      {"an array of objects that is no JSON", R"([{"k":}])", R"("[{\"k\":}]")"},
      {"a script breakout stays the column's text", "</script>", R"("</script>")"},
  };
  for (const auto& c : cases) {
    const std::string json = SqlDataReaderToJson("SELECT ? AS v", {c.stored});
    EXPECT_EQ(json, "[{\"v\":" + c.json + "}]") << c.what;
    // The comparison above only proves the text equals the table; parsing it, with exceptions off,
    // proves the table's text is valid JSON.
    auto parsed = nlohmann::json::parse(json, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << c.what << ": " << json;
  }
}

}  // namespace
}  // namespace baselib::json
