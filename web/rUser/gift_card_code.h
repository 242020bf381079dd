#pragma once
// The one form of a gift card's code: the administration stores a card
// under it and the client area looks a typed code up under it, so that a
// code typed in lower case, with spaces or line breaks, finds its card.
#include <string>
#include <string_view>

namespace rUser {

// The code without any blank (space, tab, line break), ASCII letters in
// upper case; everything else as typed.
std::string NormaliseCardCode(std::string_view typed);

// The code in the administration's grouped form (five groups of four
// joined by "-") when, without its dashes, it is 20 letters and digits;
// "" otherwise. So a code typed with blanks, dashes or neither finds its
// card.
std::string GroupedCardCode(std::string_view code);

}  // namespace rUser
