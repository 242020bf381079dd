#pragma once
// Splits a fuzzer input into parts so one input can drive a call with
// several text arguments: parts are separated by the first newlines.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zdfuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The text up to the first '\n' (removed from rest); all of rest when none.
inline std::string_view TakeLine(std::string_view& rest) {
  size_t nl = rest.find('\n');
  if (nl == std::string_view::npos) {
    std::string_view all = rest;
    rest = {};
    return all;
  }
  std::string_view line = rest.substr(0, nl);
  rest.remove_prefix(nl + 1);
  return line;
}

}  // namespace zdfuzz
