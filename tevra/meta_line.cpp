/*
 * Takes an output line apart in steps: ParseMetaLine splits it into key and value, and the other
 * two functions read particular kinds of value.
 */
#include "tevra/meta_line.h"

namespace tevra {

std::optional<MetaLine> ParseMetaLine(std::string_view line, std::string_view prefix) {
  // The two characters behind the prefix are counted but not compared.
  if (line.size() < prefix.size() + 2 || line.substr(0, prefix.size()) != prefix) return std::nullopt;
  std::string_view rest = line.substr(prefix.size() + 2);
  size_t colon = rest.find(':');
  if (colon == std::string_view::npos || colon + 1 >= rest.size()) return std::nullopt;
  MetaLine out;
  out.key = std::string(rest.substr(0, colon));
  // The character after the colon is dropped whatever it is: "ready: x" gives "x", and "a:b" gives
  // an empty value.
  out.value = colon + 2 <= rest.size() ? std::string(rest.substr(colon + 2)) : std::string();
  return out;
}

std::optional<ReadyValue> ParseReadyValue(std::string_view value) {
  constexpr std::string_view kProto = "proto=";
  constexpr std::string_view kAddr = "addr=";
  if (value.substr(0, kProto.size()) != kProto) return std::nullopt;
  value.remove_prefix(kProto.size());
  size_t blank = value.find(' ');
  if (blank == std::string_view::npos) return std::nullopt;
  std::string_view proto = value.substr(0, blank);
  if (proto != "unix" && proto != "tcp") return std::nullopt;
  std::string_view rest = value.substr(blank + 1);
  if (rest.substr(0, kAddr.size()) != kAddr) return std::nullopt;
  // Everything behind "addr=" is taken, so later blanks stay in the address.
  return ReadyValue{std::string(proto), std::string(rest.substr(kAddr.size()))};
}

std::string ErrorTextOfValue(std::string_view value) {
  size_t sep = value.find(": ");
  // "5: boom" gives "boom", while ": boom" is returned whole.
  if (sep == std::string_view::npos || sep == 0) return std::string(value);
  return std::string(value.substr(sep + 2));
}

}  // namespace tevra
