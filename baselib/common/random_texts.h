#pragma once
// Random digits, random letters-and-digits and order numbers. Every draw
// comes from the OS random source without bias (random.h): these texts are
// verification codes, API keys and order numbers, which must not be guessable.
#include <cstdint>
#include <string>
#include <string_view>

namespace baselib::common {

// The 62 letters and digits random strings are drawn from, in their fixed order.
inline constexpr std::string_view kRandomStringAlphabet =
    "029abcCD7EF3defghijkH6IJKQRlmno5pqrLM8NOPstuvwUVW1XYZx4yzABGST";

// n random digits "0"-"9", leading zeros kept; empty for n <= 0.
std::string GetRandomInt(int64_t n);
// n random characters of kRandomStringAlphabet; empty for n <= 0.
std::string GetRandomString(int64_t n);
// An order or transaction number: today's YYMMDD, the current Unix seconds
// and three random digits (19 digits for present-day times).
std::string Get_Order_ID_Rand();

}  // namespace baselib::common
