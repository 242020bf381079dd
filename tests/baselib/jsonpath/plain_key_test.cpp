// The way most callers use the library: Parse a stored list or object, walk
// it, and Get plain keys.
#include <gtest/gtest.h>

#include "baselib/jsonpath/jsonpath.h"

namespace baselib::jsonpath {
namespace {

TEST(PlainKeys, WalkAnArrayOfRecords) {
  // The records differ on purpose: id is a number in one and a string in the other, and the second
  // has an empty remark but no price.
  const std::string text = R"([{"id":12,"name":"VPS \"S\"","price":1.50},{"id":"7","name":"b","remark":""}])";
  Result list = Parse(text);
  ASSERT_TRUE(list.IsArray());
  std::vector<Result> rows = list.Array();
  // Fatal on mismatch, because the lines below index rows without a bounds check.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Get("id").String(), "12");
  // String formats the parsed number anew, so 1.50 loses its trailing zero.
  EXPECT_EQ(rows[0].Get("price").String(), "1.5");
  EXPECT_EQ(rows[0].Get("name").String(), "VPS \"S\"");
  EXPECT_EQ(rows[1].Get("id").String(), "7");
  EXPECT_EQ(rows[1].Get("remark").String(), "");
  // An empty value and a missing key both read as "", so only Exists tells them apart.
  EXPECT_TRUE(rows[1].Get("remark").Exists());
  EXPECT_FALSE(rows[1].Get("price").Exists());
  EXPECT_EQ(rows[1].Get("price").String(), "");
}

TEST(PlainKeys, GetByKey) {
  // string is what String() decodes or formats, raw the characters as they stand in the text. The
  // two differ for quoted strings, escapes and numbers such as 1e21.
  struct Case {
    const char* text;
    const char* path;
    Type type;
    const char* string;
    const char* raw;
  };
  // A malformed number keeps its type and Raw but reads as 0, as 12abc does, while 1e999 overflows
  // to +Inf. A present null has Raw "null", a missing key has none. A plain key is looked up at
  // its own level only: "a" skips the one inside x and gives 2. A backslash makes a dot part of
  // the key, so a\.b and a.b find different values in the same text.
  const Case cases[] = {
      {R"({"a":"x","b":2})", "a", TypeString, "x", R"("x")"},
      {R"({"a":"x","b":2})", "b", TypeNumber, "2", "2"},
      {R"({"a":true})", "a", TypeTrue, "true", "true"},
      {R"({"a":false})", "a", TypeFalse, "false", "false"},
      {R"({"a":null})", "a", TypeNull, "", "null"},
      {R"({"a":{"b":[1,2]}})", "a", TypeJSON, R"({"b":[1,2]})", R"({"b":[1,2]})"},
      {R"({"a":{"b":[1,2]}})", "a.b", TypeJSON, "[1,2]", "[1,2]"},
      {R"({"a":{"b":[1,2]}})", "a.b.1", TypeNumber, "2", "2"},
      {R"({"a":1})", "missing", TypeNull, "", ""},
      {R"(junk before {"a":1})", "a", TypeNumber, "1", "1"},
      {R"({"a":1e21})", "a", TypeNumber, "1000000000000000000000", "1e21"},
      {R"({"a":-0.5})", "a", TypeNumber, "-0.5", "-0.5"},
      {R"({"a":100})", "a", TypeNumber, "100", "100"},
      {R"({"a":12abc})", "a", TypeNumber, "0", "12abc"},
      {R"({"a":1e999})", "a", TypeNumber, "+Inf", "1e999"},
      {R"({"a":-inf})", "a", TypeNumber, "0", "-inf"},
      {R"({"a":trueish})", "a", TypeTrue, "true", "trueish"},
      {R"({"a":"\u00e9\n"})", "a", TypeString, "\xC3\xA9\n", R"("\u00e9\n")"},
      {R"({"a\"b":1})", "a\"b", TypeNumber, "1", "1"},
      {R"({"a.b":1,"a":{"b":2}})", R"(a\.b)", TypeNumber, "1", "1"},
      {R"({"a.b":1,"a":{"b":2}})", "a.b", TypeNumber, "2", "2"},
      // A key whose value cannot take the rest of the path does not stop the search.
      {R"({"a":1,"a":{"b":3}})", "a.b", TypeNumber, "3", "3"},
      {R"({"x":{"a":1},"a":2})", "a", TypeNumber, "2", "2"},
      {R"(["zero","one"])", "1", TypeString, "one", R"("one")"},
      {R"({"":5})", "", TypeNumber, "5", "5"},
      {"no brackets", "a", TypeNull, "", ""},
      {"", "a", TypeNull, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " @ " + c.path);
    Result r = Get(c.text, c.path);
    EXPECT_EQ(r.Type, c.type);
    EXPECT_EQ(r.String(), c.string);
    EXPECT_EQ(r.Raw, c.raw);
  }
}

TEST(PlainKeys, IndexIsTheOffsetOfRaw) {
  const std::string text = R"({"a":1,"b":"two"})";
  // The value starts after {"a":1,"b": which is 11 characters, so its opening quote is at offset
  // 11.
  EXPECT_EQ(Get(text, "b").Index, 11);
  // A missing key also reports 0, so Index alone does not show that something was found.
  EXPECT_EQ(Get(text, "missing").Index, 0);
  EXPECT_EQ(Parse("  [1]").Index, 2);
}

TEST(PlainKeys, MapRebuildsAFlatObject) {
  Result obj = Parse(R"( {"k":"v","n":3,"k":"later","o":{"x":[1,{"y":2}]}})");
  ASSERT_TRUE(obj.IsObject());
  std::map<std::string, Result> m = obj.Map();
  // Four members leave three entries because k occurs twice and the later value replaces the
  // first.
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m["k"].String(), "later");
  EXPECT_EQ(m["n"].String(), "3");
  EXPECT_EQ(m["o"].String(), R"({"x":[1,{"y":2}]})");
}

TEST(Parse, FirstValueOfTheText) {
  struct Case {
    const char* text;
    Type type;
    const char* raw;
    const char* string;
  };
  // Raw of an array or object runs on to the end of the text, tail included, while a number can
  // end earlier: 12.50} stops before the brace and 12e3x before the x. In -7: the colon stays in
  // Raw, and the token then reads as 0. A text that starts no value gives TypeNull with an empty
  // Raw.
  const Case cases[] = {
      {" \n[1,2] tail", TypeJSON, "[1,2] tail", "[1,2] tail"},
      {"{\"a\":1}", TypeJSON, "{\"a\":1}", "{\"a\":1}"},
      {R"("a\"b")", TypeString, R"("a\"b")", "a\"b"},
      {R"("unclosed)", TypeString, R"("unclosed)", "unclosed"},
      {"12.50}", TypeNumber, "12.50", "12.5"},
      {"12e3x", TypeNumber, "12e3", "12000"},
      {"-7:", TypeNumber, "-7:", "0"},
      {"nul", TypeNull, "nul", ""},
      {"false", TypeFalse, "false", "false"},
      {"x", TypeNull, "", ""},
      {"", TypeNull, "", ""},
      {"   ", TypeNull, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result r = Parse(c.text);
    EXPECT_EQ(r.Type, c.type);
    EXPECT_EQ(r.Raw, c.raw);
    EXPECT_EQ(r.String(), c.string);
  }
}

TEST(ArrayAndMap, KindsAndEmptyCases) {
  // Array does not turn an object into a list, nor Map an array into an object; both return empty
  // instead. A lone scalar becomes a list of one, but a missing result gives an empty list.
  EXPECT_TRUE(Parse("{\"a\":1}").Array().empty());
  EXPECT_TRUE(Parse("[1]").Map().empty());
  EXPECT_TRUE(Result{}.Array().empty());
  EXPECT_TRUE(Result{}.Map().empty());
  EXPECT_FALSE(Result{}.Exists());
  EXPECT_EQ(Result{}.String(), "");
  std::vector<Result> single = Parse("5").Array();
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0].Num, 5);
  EXPECT_TRUE(Parse("5").Map().empty());
  EXPECT_FALSE(Parse("5").IsArray());
  // Elements end at the first closing bracket between values; nested ones are whole.
  std::vector<Result> els = Parse(R"([1,"a",[2,3],{"b":4},true,null] [9])").Array();
  ASSERT_EQ(els.size(), 6u);
  EXPECT_EQ(els[2].Raw, "[2,3]");
  EXPECT_EQ(els[3].Get("b").String(), "4");
  EXPECT_EQ(els[4].Type, TypeTrue);
  EXPECT_EQ(els[5].Type, TypeNull);
  // An element's Index counts from the start of the parsed text: in [1,2] the 2 is at offset 3.
  EXPECT_EQ(Parse("[1,2]").Array()[1].Index, 3);
}

TEST(Value, GenericForm) {
  // v must outlive m and l, which are references into it. std::get throws when the variant holds
  // another kind, so a wrong type fails the test here.
  AnyValue v = Parse(R"({"s":"x","n":1.5,"t":true,"z":null,"l":[1,"b"]})").Value();
  auto& m = std::get<std::map<std::string, AnyValue>>(v.v);
  EXPECT_EQ(std::get<std::string>(m.at("s").v), "x");
  EXPECT_EQ(std::get<double>(m.at("n").v), 1.5);
  EXPECT_EQ(std::get<bool>(m.at("t").v), true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(m.at("z").v));
  auto& l = std::get<std::vector<AnyValue>>(m.at("l").v);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(std::get<std::string>(l[1].v), "b");
  // A missing result and a JSON null both become monostate, so the generic form no longer tells
  // them apart.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(Result{}.Value().v));
}

}  // namespace
}  // namespace baselib::jsonpath
