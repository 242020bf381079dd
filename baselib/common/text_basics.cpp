#include "baselib/common/text_basics.h"

#include "baselib/common/utf8.h"

namespace baselib::common {

std::string_view TrimView(std::string_view text, std::string_view blanks) {
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Trim(std::string_view text) { return std::string(TrimView(text)); }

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

std::vector<std::string> SplitText(std::string_view text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = text.find(separator, start);
    parts.emplace_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

std::vector<std::string> SplitTrimmed(std::string_view text, char separator, std::string_view blanks) {
  std::vector<std::string> parts = SplitText(text, separator);
  for (std::string& part : parts) part = TrimView(part, blanks);
  return parts;
}

}  // namespace baselib::common
