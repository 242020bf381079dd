#pragma once
// The JSON helpers of the whole system. Stored structures are compact JSON
// objects of text values, written with Serialize and read back one member
// at a time with GetValue, a text scan that does not parse.
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "baselib/mysql/mysql.h"
#include "baselib/mysql/param.h"

namespace baselib::json {

using StringMap = std::map<std::string, std::string>;
// Members in a chosen order.
using Members = std::vector<std::pair<std::string, std::string>>;

struct SerializeResult {
  std::string bytes;
  std::string error;
};

// Compact JSON, keys in byte order, "<" ">" "&" U+2028 U+2029 as \u escapes,
// invalid UTF-8 as U+FFFD. Numbers that JSON cannot hold are an error (logged).
SerializeResult Serialize(const nlohmann::json& value);
SerializeResult Serialize(const StringMap& value);

// An object text built from the members in the order given: a value that
// parses as a JSON object or array is embedded as it stands, any other
// value is written as an escaped JSON string. No member: the empty text.
std::string SerJSON(const Members& members);
std::string SerJSON(const StringMap& members);

// One object whose members are all strings (null reads as the empty text).
// Any other shape gives an empty map and the error; the text null gives an
// empty map and no error.
std::pair<StringMap, std::string> Deserialize2(std::string_view text);
// One object of any members; on failure an empty object and the error.
std::pair<nlohmann::json, std::string> Deserialize(std::string_view text);

// One decoded JSON value; `data` is null when the text was not valid JSON.
struct MyJsonPro {
  nlohmann::json data;
  // The members when data is an object, else none.
  nlohmann::json GetMapData() const;
  // The member's value, or null.
  nlohmann::json GetValue(const std::string& key) const;
};
MyJsonPro NewMyJsonPro(std::string_view text);

// A top-level member in its default textual form ("" when missing or null).
std::string JsonGetValue2(std::string_view text, const std::string& key);

// The text-scan lookup of one member (see json.cpp for its exact rules).
std::string GetValue(std::string_view text, std::string_view key);
// A stored switch as pages show it: "1" when GetValue gives exactly "1", else "0".
std::string OneOrZero(std::string_view text, std::string_view key);

// The rows of a query as a JSON array text ("" when it fails or has no row).
std::string SqlDataReaderToJson(std::string_view sql, const baselib::mysql::Params& params = {});
// The same array text of rows already read (for callers that filter or
// blank values between the query and the reply).
std::string TableToJson(const baselib::mysql::Table& table);

// Undoes JSON string escapes; an invalid escape is kept as it stands.
std::string UnescapeJsonString(std::string_view text);
// A JSON string literal (with quotes), escaped as Serialize escapes.
std::string QuoteJsonString(std::string_view text);

}  // namespace baselib::json
