#pragma once
// The console's gift cards: batches of new cards with random codes, editing
// and deleting cards, their list and the export of the free ones.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// Most cards one generate may ask for when the setting giftcard_max_count
// holds no positive whole number: a typo in the count must not fill the
// table for minutes.
inline constexpr int64_t kDefaultGiftcardMaxCount = 10000;

std::string GiftcardForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// A new card code: five groups of four random letters and digits joined by
// "-", in upper case.
std::string NewGiftcardCode();

}  // namespace rAdmin
