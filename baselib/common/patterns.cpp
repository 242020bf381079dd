/*
 * Each check hands its own pattern to Whole; the patterns are function-local statics, built on
 * first use and shared by all threads afterwards.
 */
#include "baselib/common/patterns.h"

#include <re2/re2.h>

namespace baselib::common {
namespace {

bool Whole(const RE2& pattern, std::string_view text) {
  return RE2::FullMatch(re2::StringPiece(text.data(), text.size()), pattern);
}

}  // namespace

bool IsNum(std::string_view text) {
  // Every part is optional, so the empty text would match and is refused separately. "1." and ".5"
  // pass, "1.2.3" and "1e5" do not.
  static const RE2 pattern(R"([+-]?\d*[.]?\d*)");
  return !text.empty() && Whole(pattern, text);
}

bool IsNumber(std::string_view text) {
  static const RE2 pattern("[0-9]+");
  return Whole(pattern, text);
}

bool CheckChar(std::string_view text) {
  static const RE2 pattern("[a-z0-9A-Z]+");
  return Whole(pattern, text);
}

bool Check_AZ_09(std::string_view text) { return CheckChar(text); }

bool Check_Email(std::string_view text) {
  static const RE2 pattern(
      R"(([a-zA-Z0-9_\-\.]+)@((\[[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}\.)|(([a-zA-Z0-9\-]+\.)+))([a-zA-Z]{2,4}|[0-9]{1,3})(\]?))");
  return Whole(pattern, text);
}

bool Check_Phone(std::string_view text) {
  // "|" must never pass: numbers end up in "|"-joined reply texts.
  static const RE2 pattern(R"(1[3-9][0-9]\d{4,8})");
  // Three leading digits and 4 to 8 more: 7 to 11 in total.
  return Whole(pattern, text);
}

}  // namespace baselib::common
