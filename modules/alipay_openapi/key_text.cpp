/*
 * Rebuilds a pasted key as a begin line, a body in lines of equal length and an end line, whatever
 * its original line breaks.
 */
#include "modules/alipay_openapi/key_text.h"

namespace alipay {
namespace {

void EraseFirst(std::string& text, std::string_view what) {
  size_t at = text.find(what);
  if (at != std::string::npos) text.erase(at, what.size());
}

}  // namespace

std::string formatKey(std::string_view key, std::string_view begin, std::string_view end, size_t lineLength) {
  // A zero lineLength would divide by zero in the reserve below and keep the loop from advancing.
  if (key.empty() || lineLength == 0) return "";
  std::string text(key);
  // The frame is removed before the blanks, as a begin line containing spaces would no longer
  // match afterwards.
  EraseFirst(text, begin);
  EraseFirst(text, end);
  std::string body;
  body.reserve(text.size());
  for (char c : text) {
    if (c != ' ' && c != '\n' && c != '\r' && c != '\t') body.push_back(c);
  }
  std::string out;
  out.reserve(begin.size() + body.size() + body.size() / lineLength + end.size() + 2);
  out.append(begin).push_back('\n');
  // A body of 100 characters at length 64 gives lines of 64 and 36.
  for (size_t at = 0; at < body.size(); at += lineLength) {
    out.append(body, at, lineLength).push_back('\n');
  }
  out.append(end);
  return out;
}

std::string FormatPrivateKey(std::string_view key) { return formatKey(key, kPrivateKeyBegin, kPrivateKeyEnd, 64); }

std::string FormatPublicKey(std::string_view key) { return formatKey(key, kPublicKeyBegin, kPublicKeyEnd, 64); }

}  // namespace alipay
