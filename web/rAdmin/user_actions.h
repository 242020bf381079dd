#pragma once
// The actions of the user form, one file each: accounts (save, add,
// delete), the balance change and signing in as a user.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

inline constexpr char kInvalidUserId[] = "Invalid user ID";
// A form's own right refusal that writes no script (the page shows it).
inline constexpr char kNoRightsText[] = "No administrative privileges";

// Saves the posted account fields of user `id`.
std::string SaveAccount(const std::string& uid, ResponseWriter& w, Request& r);
// at=add_user: a new account.
std::string AddAccount(ResponseWriter& w, Request& r);
// at=del: removes an account without services or money, keeping its books.
std::string DeleteAccount(const std::string& uid, ResponseWriter& w, Request& r);
// at=cb: sets a user's balance and lifetime spending, journalling the change.
std::string ChangeBalance(const std::string& uid, ResponseWriter& w, Request& r);
// at=login2: signs the administrator's browser in as a user, with the way back.
std::string SignInAsUser(const std::string& uid, ResponseWriter& w, Request& r);

// Marks (or unmarks) a user as signed out everywhere, and forgets the
// account status the session check keeps, so the database decides at once.
void SetBanMark(const std::string& id, bool banned);

}  // namespace rAdmin
