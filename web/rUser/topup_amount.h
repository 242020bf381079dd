#pragma once
// The amount of an online top-up as the client types it, made into the one
// text that goes to the payment module and into the pending journal row.
#include <string>

namespace rUser {

// The largest top-up when the setting topup_max_amount (a type-0 setting's
// value) is missing or no positive amount.
inline constexpr char kDefaultTopUpMax[] = "50000";

struct TopUpAmount {
  std::string amount;  // cents in their shortest form ("10", "0.5", "12.34")
  std::string error;   // the reply when refused: "-1|Invalid amount", "-1|Amount exceeds the limit"
};

// typed after the input sanitiser; maxSetting is the setting's value. The
// amount is rounded to cents once (half away from zero); what then is not
// above 0, or is not a plain decimal number ("1e9", "0x10", ""), is
// refused, and so is an amount above the limit.
TopUpAmount ReadTopUpAmount(const std::string& typed, const std::string& maxSetting);

}  // namespace rUser
