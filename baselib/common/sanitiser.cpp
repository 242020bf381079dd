#include "baselib/common/sanitiser.h"

#include <array>
#include <utility>

#include "baselib/common/text_case.h"
#include "baselib/common/text_replace.h"

namespace baselib::common {
namespace {

using Pair = std::pair<std::string_view, std::string_view>;

// Character escapes, in order: "&amp;" is first folded to "&" so that an
// escaped ampersand is not escaped twice, and ";" is swapped before "&"
// becomes "&amp;" so that the entities put in here keep their ";".
constexpr std::array<Pair, 12> kEscapes{{
    {"&amp;", "&"},
    {";", "；"},
    {"&", "&amp;"},
    {"$", "＄"},
    {"%", "％"},
    {"<", "&lt;"},
    {">", "&gt;"},
    {"--", "&#45;&#45;"},
    {"\"", "&quot;"},
    {"'", "&#39;"},
    {"\x19", ""},
    {"/*", "/﹡"},
}};

bool Has(const std::string& text, std::string_view word) {
  return text.find(word) != std::string::npos;
}

// One keyword rule: lower-case the whole running text, then swap each word.
void Defuse(std::string& text, std::initializer_list<Pair> swaps) {
  text = ToLowerSimple(text);
  for (const auto& [from, to] : swaps) text = ReplaceAll(text, from, to);
}

void DefuseAlwaysTrue(std::string& text) {
  if (Has(text, "1=1")) text = ReplaceAll(text, "1=1", "１=1");
}

}  // namespace

std::string ConvertString(std::string_view input) {
  std::string text(input);
  for (const auto& [from, to] : kEscapes) text = ReplaceAll(text, from, to);

  // The conditions look at the escaped input, lower-cased once, so an earlier
  // rule's full-width letter never hides a keyword from a later rule.
  const std::string lower = ToLowerSimple(text);
  const bool select = Has(lower, "select");
  if (select && Has(lower, "from")) {
    Defuse(text, {{"select", "Ｓelect"}, {"from", "Ｆrom"}});
    DefuseAlwaysTrue(text);
  }
  if (select && Has(lower, "and")) Defuse(text, {{"select", "Ｓelect"}, {"and", "Ａnd"}});
  if (select && Has(lower, "char")) Defuse(text, {{"select", "Ｓelect"}, {"char", "Ｃhar"}});
  if (Has(lower, "update")) Defuse(text, {{"update", "Ｕpdate"}});
  if (Has(lower, "delete")) Defuse(text, {{"delete", "Ｄelete"}});
  if (Has(lower, "insert")) Defuse(text, {{"insert", "Ｉnsert"}});
  if (Has(lower, "xp_")) Defuse(text, {{"xp_", "ＸＰ_"}});
  if (Has(lower, "exec")) Defuse(text, {{"exec", "Ｅxec"}});
  if (Has(lower, "truncate")) Defuse(text, {{"truncate", "Ｔruncate"}});
  if (Has(lower, "drop")) Defuse(text, {{"drop", "Ｄrop"}});
  if (Has(lower, "alert")) Defuse(text, {{"alert", "Ａlert"}});
  if (Has(lower, "where")) {
    Defuse(text, {{"where", "Ｗhere"}});
    DefuseAlwaysTrue(text);
  }
  if (Has(lower, " or ") && Has(lower, "1")) Defuse(text, {{"or", "ｏr"}, {"1", "１"}});
  return text;
}

std::string UnConvertString(std::string_view input) {
  static constexpr std::array<Pair, 22> kReverse{{
      {"；", ";"},
      {"&amp;", "&"},
      {"＄", "$"},
      {"％", "%"},
      {"&lt;", "<"},
      {"&gt;", ">"},
      {"&#45;&#45;", "--"},
      {"&quot;", "\""},
      {"/﹡", "/*"},
      {"&#39;", "'"},
      {"Ｄelete", "delete"},
      {"Ｓelect", "select"},
      {"Ｕpdate", "update"},
      {"Ｉnsert", "insert"},
      {"Ｆrom", "from"},
      {"Ｗhere", "where"},
      {"ＸＰ_", "xp_"},
      {"Ｅxec", "exec"},
      {"Ｔruncate", "truncate"},
      {"Ｄrop", "drop"},
      {"Ａlert", "alert"},
      {"Ｃhar", "char"},
  }};
  std::string text(input);
  for (const auto& [from, to] : kReverse) text = ReplaceAll(text, from, to);
  // An update keyword that a later rule lower-cased to "ｕpdate" is restored
  // too, at the price of lower-casing the text (it was lower-cased already
  // when that happened).
  if (Has(text, "ｕpdate")) text = ReplaceAll(ToLowerSimple(text), "ｕpdate", "update");
  return text;
}

}  // namespace baselib::common
