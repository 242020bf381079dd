#pragma once
// The actions of the profile page, each answering its reply text for the
// signed-in user userId.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// at=save (POST): display name, qq, new password and the extra fields, with
// the current password. "0" or "-1|" and the reason.
std::string SaveProfile(baselib::http::Request& r, const std::string& userId);

// at=mailverify / at=mobileverify: the new address or number with the code
// sent to it (nvcode) and, once the current one is verified, the code sent
// to the current one (ovcode). "0" or "-1|" and the reason.
std::string ChangeContact(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& userId,
                          bool mobile);

// at=mapi: ac "enable" / "generate" makes a new key and mails it to the
// owner's verified address, "disable" removes the key. "0|1" (a key exists
// and has just been mailed), "0|0" (no key) or "-1|" and the reason.
std::string ManageApiKey(baselib::http::Request& r, const std::string& userId);

}  // namespace rUser
