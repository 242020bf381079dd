#pragma once
// Cutting the next component off a path. How a component ends depends on
// whether it is applied to an object or to an array.
#include <cstddef>
#include <string>
#include <string_view>

namespace baselib::jsonpath::detail {

// "#[path op value]": an element test.
struct Query {
  std::string_view path;
  std::string op;  // "=", "!=", "<", "<=", ">", ">=", "%", or anything else (never satisfied)
  std::string_view value;
};

struct ObjectComponent {
  std::string key;       // backslash escapes removed
  bool pattern = false;  // holds an unescaped "*" or "?"
  std::string_view rest;
};

struct ArrayComponent {
  enum Kind { None, Element, Count, Gather, FirstMatch, AllMatches };
  Kind kind = None;
  size_t element = 0;
  Query query;
  std::string_view rest;
};

// Runs to the first unescaped "."; a backslash makes the next character part
// of the key.
ObjectComponent CutObjectComponent(std::string_view path);
// Runs to the first "."; a leading "#[" query is read first, so dots inside it
// do not cut it.
ArrayComponent CutArrayComponent(std::string_view path);

}  // namespace baselib::jsonpath::detail
