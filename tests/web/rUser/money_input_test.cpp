// What the client types as money and card codes, as the client area reads it.
#include <gtest/gtest.h>

#include <string>

#include "web/rUser/gift_card_code.h"
#include "web/rUser/topup_amount.h"

namespace {

// Exactly one of amount and error is filled. Digits with one optional point and sign are read;
// exponents, hexadecimal and blanks are refused.
TEST(TopUpAmount, RoundedToCentsAndCapped) {
  struct Case {
    const char* typed;
    const char* max;
    const char* amount;
    const char* error;
  };
  // Rounding comes before both limits: 0.001 becomes 0 and is invalid, 0.005 becomes 0.01 and
  // passes, and 100.004 fits a maximum of 100. Without a maximum the cap is 50000, and a maximum
  // that is negative or no number does not block 200. A number far too long is called invalid, not
  // over the limit.
  const Case cases[] = {
      {"10", "", "10", ""},
      {"10.5", "", "10.5", ""},
      {"12.34", "", "12.34", ""},
      {"+.5", "", "0.5", ""},
      {"10.005", "", "10.01", ""},
      {"10.004", "", "10", ""},
      {"0.005", "", "0.01", ""},
      {"0.001", "", "", "-1|Invalid amount"},
      {"0", "", "", "-1|Invalid amount"},
      {"-1", "", "", "-1|Invalid amount"},
      {"-0.5", "", "", "-1|Invalid amount"},
      {"", "", "", "-1|Invalid amount"},
      {".", "", "", "-1|Invalid amount"},
      {"+", "", "", "-1|Invalid amount"},
      {"abc", "", "", "-1|Invalid amount"},
      {"1e9", "", "", "-1|Invalid amount"},
      {"0x10", "", "", "-1|Invalid amount"},
      {"10 ", "", "", "-1|Invalid amount"},
      {"99999999999999999999999", "", "", "-1|Invalid amount"},
      {"50000", "", "50000", ""},
      {"50000.01", "", "", "-1|Amount exceeds the limit"},
      {"200", "100", "", "-1|Amount exceeds the limit"},
      {"100", "100", "100", ""},
      {"100.004", "100", "100", ""},
      {"200", "abc", "200", ""},
      {"200", "-5", "200", ""},
  };
  for (const auto& c : cases) {
    rUser::TopUpAmount got = rUser::ReadTopUpAmount(c.typed, c.max);
    EXPECT_EQ(got.amount, c.amount) << c.typed << " max " << c.max;
    EXPECT_EQ(got.error, c.error) << c.typed << " max " << c.max;
  }
}

// White space is removed inside the code as well as around it, and letters become upper case.
// Dashes stay as typed and none are added, so "ab\tcd" becomes "ABCD".
TEST(GiftCardCode, OneFormForStoringAndLookingUp) {
  const std::pair<const char*, const char*> cases[] = {
      {"ABCD-EF12-3456-7890-WXYZ", "ABCD-EF12-3456-7890-WXYZ"},
      {"abcd-ef12-3456-7890-wxyz", "ABCD-EF12-3456-7890-WXYZ"},
      {" abcd - ef12 -3456-7890-wxyz\r\n", "ABCD-EF12-3456-7890-WXYZ"},
      {"ab\tcd", "ABCD"},
      {"", ""},
      {"   ", ""},
  };
  for (const auto& [typed, want] : cases) EXPECT_EQ(rUser::NormaliseCardCode(typed), want) << typed;
}

// Dashes are ignored wherever they stand, then exactly 20 characters are regrouped in fours. A
// wrong length or a character that cards do not use gives "".
TEST(GiftCardCode, GroupedFormOfACodeTypedWithoutItsDashes) {
  // As a const char* the entry with the zero byte ends there, so the function sees 18 characters
  // and refuses them for their length.
  const std::pair<const char*, const char*> cases[] = {
      {"MP30KDIMAN7CBWD7FMJN", "MP30-KDIM-AN7C-BWD7-FMJN"},
      {"MP30-KDIM-AN7C-BWD7-FMJN", "MP30-KDIM-AN7C-BWD7-FMJN"},
      {"MP30KDIM-AN7CBWD7-FMJN", "MP30-KDIM-AN7C-BWD7-FMJN"},
      {"MP30KDIMAN7CBWD7FMJ", ""},      // one character short
      {"MP30KDIMAN7CBWD7FMJNX", ""},    // one too many
      {"MP30KDIMAN7CBWD7FMJ%", ""},     // not a card character
      {"MP30KDIMAN7CBWD7FM\0", ""},
      {"", ""},
  };
  for (const auto& [code, want] : cases) EXPECT_EQ(rUser::GroupedCardCode(code), want) << code;
}

}  // namespace
