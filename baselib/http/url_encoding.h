#pragma once
// Percent-encoding of paths, queries and url-encoded forms. Pure functions:
// they see only the bytes given, so each can be fed any buffer.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "baselib/http/request.h"

namespace baselib::http {

// Decodes %XX escapes; with plusIsSpace also "+" as a blank (query and form
// text). A malformed escape gives nullopt.
std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace);

// Escapes a decoded path for a Location header: unreserved characters,
// "/" and the sub-delimiters stay, everything else becomes %XX.
std::string EscapePath(std::string_view path);

struct FormLimits {
  size_t maxPairs = 10000;  // pairs past this are ignored
};

// Decodes "a=1&b=2" into values (appending, arrival order kept). A pair whose
// name or value is not valid percent-encoding is dropped; the rest stands.
// Returns how many pairs were dropped.
size_t DecodeUrlEncoded(std::string_view text, Values& out, const FormLimits& limits = {});

}  // namespace baselib::http
