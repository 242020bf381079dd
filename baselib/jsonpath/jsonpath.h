#pragma once
// Questions about a JSON text without building a document tree: Get scans the
// text for the value at a dotted path, Parse takes the first value of a text.
// The scanner is lenient: it never validates and never fails; what it cannot
// find is the empty result.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace baselib::jsonpath {

// The kind of a result; TypeNull also stands for nothing found.
enum Type : int { TypeNull = 0, TypeFalse = 1, TypeNumber = 2, TypeString = 3, TypeTrue = 4, TypeJSON = 5 };

// A generic value: nothing, a truth value, a number, a text, a list or a map.
struct AnyValue {
  std::variant<std::monostate, bool, double, std::string, std::vector<AnyValue>, std::map<std::string, AnyValue>> v;
};

// A value found in a text. Results own their texts, so they stay valid after
// the queried text is gone.
struct Result {
  jsonpath::Type Type = TypeNull;
  std::string Raw;             // the value's JSON text as written (built text for counts and gathered arrays)
  std::string Str;             // for a string: its unescaped value
  double Num = 0;              // for a number (or a count): its value
  int64_t Index = 0;           // byte offset of Raw in the queried text; 0 for built results

  // "" for null; "true"/"false"; a number as plain decimal without exponent;
  // a string's value; an object's or array's raw text.
  std::string String() const;
  // Elements of an array; the result itself for any single value; empty for null.
  std::vector<Result> Array() const;
  // Members of an object (a later key replaces an earlier one); empty otherwise.
  std::map<std::string, Result> Map() const;
  bool IsArray() const;
  bool IsObject() const;
  bool Exists() const;
  AnyValue Value() const;
  // Get on this result's raw text.
  Result Get(std::string_view path) const;
};

// The first value of a text; an object or array runs to the end of the text.
Result Parse(std::string_view json);
// The value at path (see get.cpp for the path syntax).
Result Get(std::string_view json, std::string_view path);

}  // namespace baselib::jsonpath
