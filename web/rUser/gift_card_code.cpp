/*
 * Both functions test plain ASCII ranges, so the locale plays no part; other bytes pass through
 * NormaliseCardCode untouched but make GroupedCardCode return "".
 */
#include "web/rUser/gift_card_code.h"

namespace rUser {

std::string NormaliseCardCode(std::string_view typed) {
  std::string code;
  code.reserve(typed.size());
  for (char c : typed) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v') continue;
    code.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
  }
  return code;
}

std::string GroupedCardCode(std::string_view code) {
  constexpr size_t kGroups = 5, kGroupLength = 4;
  std::string bare;
  for (char c : code) {
    if (c == '-') continue;
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return "";
    bare.push_back(c);
  }
  if (bare.size() != kGroups * kGroupLength) return "";
  std::string grouped;
  // i runs 0, 4, 8, 12, 16, with a dash before each group but the first: 20 characters become 24.
  for (size_t i = 0; i < bare.size(); i += kGroupLength) {
    if (i) grouped.push_back('-');
    grouped.append(bare, i, kGroupLength);
  }
  return grouped;
}

}  // namespace rUser
