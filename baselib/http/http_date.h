#pragma once
// HTTP dates: "Thu, 17 Dec 2026 00:00:00 GMT" (IMF-fixdate).
#include <ctime>
#include <optional>
#include <string>

namespace baselib::http {

std::string FormatHttpDate(time_t t);
// nullopt unless text is an IMF-fixdate.
std::optional<time_t> ParseHttpDate(const std::string& text);

}  // namespace baselib::http
