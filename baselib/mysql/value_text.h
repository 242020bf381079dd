#pragma once
#include <string>
#include <string_view>

namespace baselib::mysql {

// A DATE, DATETIME or TIMESTAMP value as the server sends it
// ("2024-03-05 06:07:08.500") in RFC 3339 form in the local time zone
// ("2024-03-05T06:07:08.5+08:00"); fractional seconds only when not zero.
// The zero date gives "0001-01-01T00:00:00Z". Unparsable text is returned as it is.
std::string DateTimeToRfc3339(std::string_view serverText);

}  // namespace baselib::mysql
