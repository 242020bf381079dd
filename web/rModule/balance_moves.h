#pragma once
// Moving a user's balance inside a money transaction: by a relative,
// exact-decimal update, with the balance read back in the same
// transaction for the journal row, so that the row always holds what the
// user row holds after it, whatever ran before.
#include <string>

#include "baselib/mysql/mysql.h"

namespace rModule {

// The user's balance as this transaction sees it; "" with error set when
// it cannot be read (or there is no such user).
std::string ReadBalance(baselib::mysql::Tx& tx, const std::string& userid, std::string& error);

// Adds amountText (cents, as FormatCents writes them) to the user's
// balance and answers the balance after it; "" with error set on failure.
std::string CreditBalance(baselib::mysql::Tx& tx, const std::string& userid, const std::string& amountText,
                          std::string& error);

}  // namespace rModule
