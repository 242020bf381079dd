#include "baselib/common/text_basics.h"

#include "baselib/common/utf8.h"

namespace baselib::common {

std::string Trim(std::string_view text) {
  constexpr std::string_view kSpace = " \r\n\t\v";
  const size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return "";
  const size_t last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

bool IsEmpty(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

std::string CheckRune(std::string_view text, int64_t n) {
  if (n < 0) n = 0;
  size_t pos = 0;
  for (int64_t count = 0; pos < text.size() && count < n; ++count) {
    char32_t cp;
    pos += DecodeUtf8At(text, pos, cp);
  }
  return std::string(text.substr(0, pos));
}

}  // namespace baselib::common
