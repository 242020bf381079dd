/*
 * Converts between raw and percent-encoded text. DecodeUrlEncoded cuts a form text into pairs and
 * runs each name and value through PercentDecode; EscapePath goes the other way for paths, with
 * KeptInPath deciding which bytes stay.
 */
#include "baselib/http/url_encoding.h"

namespace baselib::http {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool KeptInPath(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  switch (c) {
    case '-': case '.': case '_': case '~': case '/': case '!': case '$': case '&': case '\'':
    case '(': case ')': case '*': case '+': case ',': case ';': case '=': case ':': case '@':
      return true;
    default:
      return false;
  }
}

}  // namespace

std::optional<std::string> PercentDecode(std::string_view text, bool plusIsSpace) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must be there: "%4" has size 2, so 0 + 2 >= 2 rejects it, while "%41" passes
      // and gives "A".
      if (i + 2 >= text.size()) return std::nullopt;
      int hi = HexValue(text[i + 1]);
      int lo = HexValue(text[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string EscapePath(std::string_view path) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(path.size());
  // The unsigned type keeps c >> 4 within kHex for bytes from 0x80 up. A blank (0x20) becomes
  // "%20", and "%" becomes "%25".
  for (unsigned char c : path) {
    if (KeptInPath(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

size_t DecodeUrlEncoded(std::string_view text, Values& out, const FormLimits& limits) {
  size_t dropped = 0;
  size_t pairs = 0;
  while (!text.empty()) {
    size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Pairs past the limit still count as dropped; empty ones, as in "a=1&&b=2", do not count at
    // all.
    if (pairs >= limits.maxPairs) {
      ++dropped;
      continue;
    }
    ++pairs;
    // A ";" once separated pairs too; such a pair is ambiguous, so it is dropped.
    if (pair.find(';') != std::string_view::npos) {
      ++dropped;
      continue;
    }
    // Splitting comes before decoding, so that an escaped %26 or %3D stays part of the text. The
    // first "=" splits: "a=b=c" gives a and "b=c". Without one the value is empty.
    size_t eq = pair.find('=');
    auto name = PercentDecode(pair.substr(0, eq), true);
    auto value = PercentDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
    if (!name || !value) {
      ++dropped;
      continue;
    }
    out[*name].push_back(std::move(*value));
  }
  return dropped;
}

}  // namespace baselib::http
