#pragma once
// Header values with parameters: `form-data; name="a"; filename="b.png"`,
// `multipart/form-data; boundary=xyz`. Pure function, any bytes.
#include <map>
#include <string>
#include <string_view>

namespace baselib::http {

struct HeaderValue {
  std::string value;                          // lower-cased: "form-data"
  std::map<std::string, std::string> params;  // lower-cased names; quoted values unquoted
};

// A malformed parameter ends the parse; what was read before it stays.
HeaderValue ParseHeaderParams(std::string_view text);

}  // namespace baselib::http
