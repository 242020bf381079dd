#pragma once
// Whole-text checks of request values: numbers, record ids, identifiers,
// e-mail addresses and mobile numbers. Every pattern is compiled once and
// must match the whole text (a line break at the end is refused too).
#include <string_view>

namespace baselib::common {

// True when the text is non-empty and an optional sign, ASCII digits, at most
// one point and more digits. A bare sign or point passes; the number readers
// read those as 0.
bool IsNum(std::string_view text);
// True when the text is one or more ASCII digits: the test for record ids.
bool IsNumber(std::string_view text);
// True when the text is one or more ASCII letters and digits.
bool CheckChar(std::string_view text);
// The same test as CheckChar.
bool Check_AZ_09(std::string_view text);
// True when the text looks like an e-mail address.
bool Check_Email(std::string_view text);
// True when the text looks like a mainland mobile number ("1", a digit 3-9,
// then 5 to 9 digits).
bool Check_Phone(std::string_view text);

}  // namespace baselib::common
