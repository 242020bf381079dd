/*
 * Finds where a JSON value ends by looking at its bytes, then turns the piece into a Result.
 * ReadValue chooses the reader from the first byte and hands back a Piece whose raw is a view into
 * the scanned text, so that text must outlive it; ToResult makes the owned copy, undoing escapes
 * or reading the number. Nothing here reports an error: an unclosed value runs to the end of the
 * text, and an unreadable number is 0.
 */
#include "baselib/jsonpath/scan.h"

#include <charconv>
#include <cstdint>
#include <cstdlib>

#include "baselib/common/utf8.h"

namespace baselib::jsonpath::detail {
namespace {

bool EndsPathNumber(unsigned char c) { return c <= ' ' || c == ',' || c == ']' || c == '}'; }

// The gap at 'e' keeps exponents whole. "12abc" ends before 'a' here and reads as 12; under the
// path rule it stays one piece, which ReadNumber turns into 0.
bool EndsLooseNumber(unsigned char c) { return c <= ' ' || c == ',' || (c >= ']' && c <= 'd') || c >= 'f'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code of the four characters behind "\u"; four characters that are not
// all hexadecimal digits give 0.
uint32_t HexCode(std::string_view four) {
  uint32_t cp = 0;
  for (char c : four) {
    int d = HexDigit(c);
    if (d < 0) return 0;
    cp = (cp << 4) | static_cast<uint32_t>(d);
  }
  return cp;
}

bool IsSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }

}  // namespace

bool IsValueStart(char c) {
  return c == '"' || c == '{' || c == '[' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f' ||
         c == 'n';
}

size_t SkipBlanks(std::string_view s, size_t i) {
  while (i < s.size() && static_cast<unsigned char>(s[i]) <= ' ') ++i;
  return i;
}

size_t StringEnd(std::string_view s, size_t i) {
  // Starts behind the opening quote, which would otherwise end the string at once.
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\') {
      ++i;  // the escaped character never ends the string
    } else if (s[i] == '"') {
      return i + 1;
    }
  }
  return s.size();
}

size_t BracketEnd(std::string_view s, size_t i) {
  // Unsigned, so s[i] must be an opening bracket: depth is then 1 before a closing one can lower
  // it.
  size_t depth = 0;
  while (i < s.size()) {
    char c = s[i];
    if (c == '"') {
      i = StringEnd(s, i);
      continue;
    }
    if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
    ++i;
  }
  return s.size();
}

Piece ReadValue(std::string_view s, size_t i, NumberRule rule) {
  Piece p;
  char c = s[i];
  // A value is at least one byte long, so callers that continue at p.end always move forward.
  size_t end = i + 1;
  if (c == '"') {
    p.type = TypeString;
    end = StringEnd(s, i);
  } else if (c == '{' || c == '[') {
    p.type = TypeJSON;
    end = BracketEnd(s, i);
  } else if (c == 't' || c == 'f' || c == 'n') {
    // The first letter alone decides; the word runs over every lower-case letter.
    p.type = c == 't' ? TypeTrue : c == 'f' ? TypeFalse : TypeNull;
    while (end < s.size() && s[end] >= 'a' && s[end] <= 'z') ++end;
  } else {
    p.type = TypeNumber;
    while (end < s.size()) {
      unsigned char b = static_cast<unsigned char>(s[end]);
      if (rule == NumberRule::Path ? EndsPathNumber(b) : EndsLooseNumber(b)) break;
      ++end;
    }
  }
  p.raw = s.substr(i, end - i);
  p.end = end;
  return p;
}

std::string Unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < ' ') break;
    if (c != '\\') {
      out.push_back(static_cast<char>(c));
      continue;
    }
    if (i + 1 >= s.size()) break;
    char e = s[++i];
    switch (e) {
      case '"': case '\\': case '/': out.push_back(e); continue;
      case 'b': out.push_back('\b'); continue;
      case 'f': out.push_back('\f'); continue;
      case 'n': out.push_back('\n'); continue;
      case 'r': out.push_back('\r'); continue;
      case 't': out.push_back('\t'); continue;
      // Leaves only the switch; the other known escapes continue with the next character.
      case 'u': break;
      default: return out;
    }
    if (s.size() - (i + 1) < 4) break;
    uint32_t cp = HexCode(s.substr(i + 1, 4));
    // i now stands on the last hex digit, so the lookahead below starts at i + 1.
    i += 4;
    if (IsSurrogate(cp)) {
      // A surrogate pairs only with a second surrogate escape right behind it;
      // a pair in the wrong order, or a lone one, gives U+FFFD.
      uint32_t second = 0;
      // All six bytes of a second escape must be there before they are read. If it is no
      // surrogate, i stays put and the next round decodes it on its own.
      if (s.size() - (i + 1) >= 6 && s[i + 1] == '\\' && s[i + 2] == 'u' &&
          IsSurrogate(second = HexCode(s.substr(i + 3, 4)))) {
        i += 6;
        // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A pair in the wrong order
        // is consumed whole and gives a single U+FFFD.
        cp = (cp < 0xDC00 && second >= 0xDC00) ? 0x10000 + ((cp - 0xD800) << 10) + (second - 0xDC00) : 0xFFFD;
      } else {
        cp = 0xFFFD;
      }
    }
    baselib::common::AppendUtf8(out, cp);
  }
  return out;
}

std::string_view StringBody(std::string_view raw) {
  // raw must hold at least the opening quote, because substr(1) throws on an empty view.
  std::string_view body = raw.substr(1);
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '\\') {
      ++i;
    } else if (body[i] == '"') {
      return body.substr(0, i);
    }
  }
  return body;  // never closed: all the rest
}

std::string StringValue(std::string_view raw) {
  std::string_view body = StringBody(raw);
  // Saves the decoding pass, and keeps control bytes that Unescape would stop at.
  if (body.find('\\') == std::string_view::npos) return std::string(body);
  return Unescape(body);
}

double ReadNumber(std::string_view raw) {
  std::string_view t = raw;
  // from_chars accepts no leading '+', so one is dropped. "+-5" keeps its plus and ends as 0
  // instead of -5.
  if (t.size() > 1 && t[0] == '+' && t[1] != '-' && t[1] != '+') t.remove_prefix(1);
  if (t.empty()) return 0;
  // Only decimal notation counts: "inf", "nan" and hexadecimal forms are no numbers here.
  for (char c : t) {
    if (!((c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-')) return 0;
  }
  double v = 0;
  auto res = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  // The whole text must be used up: "1.5-2" stops at the second sign and gives 0. from_chars also
  // moves ptr past a number that is out of range, so this test can come first.
  if (res.ptr != t.data() + t.size()) return 0;
  if (res.ec == std::errc::result_out_of_range) {
    // strtod gives the infinity of an overflow and the zero of an underflow.
    std::string copy(t);
    // from_chars leaves v untouched when out of range, and strtod needs the terminated copy.
    // "1e999" becomes infinity.
    return std::strtod(copy.c_str(), nullptr);
  }
  if (res.ec != std::errc()) return 0;
  return v;
}

Result ToResult(const Piece& p, std::string_view base) {
  Result r;
  r.Type = p.type;
  r.Raw = std::string(p.raw);
  auto at = reinterpret_cast<uintptr_t>(p.raw.data());
  auto from = reinterpret_cast<uintptr_t>(base.data());
  // Addresses are compared as integers because raw may lie outside base, in which case Index stays
  // 0. In {"a":1} the value 1 gets Index 5.
  if (at >= from && at <= from + base.size()) r.Index = static_cast<int64_t>(at - from);
  if (p.type == TypeString) {
    r.Str = StringValue(p.raw);
  } else if (p.type == TypeNumber) {
    r.Num = ReadNumber(p.raw);
  }
  return r;
}

}  // namespace baselib::jsonpath::detail
