#pragma once
// Withdrawals of referral commission: moved to the account balance at once,
// or filed as a payout request to an outside account that the console
// settles later.
#include <string>

namespace rUser::referral {

inline constexpr char kToBalance[] = "balance";

// The reply of a withdrawal of amount (the typed text, after the input
// sanitiser) by the user to payto ("balance" or an outside account): "0" or
// "-1|" and the reason. The amount is rounded to cents once; what then is
// not above 0 or is no plain decimal number ("-1", "1e9", "0.001", "abc")
// is refused. It runs under the user's referrer guard, so of two
// withdrawals of the whole commission at once only one is paid.
std::string Withdraw(const std::string& userId, const std::string& amount, const std::string& payto);

}  // namespace rUser::referral
