// The Cookie header, and Decode of a cookie's value (login cookies carry
// encrypted text): the first line is the header, the rest the value.
#include <map>
#include <string>

#include "baselib/encryption/encryption.h"
#include "baselib/http/cookie_header.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = zdfuzz::AsText(data, size);
  std::string_view header = zdfuzz::TakeLine(rest);
  std::map<std::string, std::string> cookies;
  baselib::http::ParseCookieHeader(header, cookies, 50);
  (void)baselib::encryption::Decode(rest, "fuzz-key");
  std::string bytes;
  (void)baselib::encryption::Base64Decode(rest, bytes);
  return 0;
}
