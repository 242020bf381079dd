#pragma once
// The Cookie request header: "a=1; b=2". Pure function, any bytes.
#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace baselib::http {

// Adds each well-formed cookie to out; the first value of a name counts
// (a name already in out keeps its value). A pair with an invalid name is
// skipped; surrounding double quotes of a value are removed. At most
// maxCookies are taken.
void ParseCookieHeader(std::string_view header, std::map<std::string, std::string>& out,
                       size_t maxCookies = 300);

}  // namespace baselib::http
