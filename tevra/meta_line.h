#pragma once
// How the host reads a module's announcement lines.
#include <optional>
#include <string>
#include <string_view>

namespace tevra {

struct MetaLine {
  std::string key;
  std::string value;
};

// A line is an announcement when it begins with prefix and, behind the
// prefix and the two characters after it (": "), holds a colon followed by at
// least one more character. Anything else is ordinary output.
std::optional<MetaLine> ParseMetaLine(std::string_view line, std::string_view prefix);

struct ReadyValue {
  std::string proto;
  std::string addr;
};

// "proto=<unix|tcp> addr=<address>"; the address may be empty or hold blanks.
std::optional<ReadyValue> ParseReadyValue(std::string_view value);

// The text of an "error" or "fatal" value "<code>: <message>": the message
// when the code is non-empty, else the whole value.
std::string ErrorTextOfValue(std::string_view value);

}  // namespace tevra
