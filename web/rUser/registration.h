#pragma once
// Registration of a customer account.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// The registration form. Writes "0|" + user name + "||" + e-mail + "|" +
// return address, or "-1|" and the reason.
void RegForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Applies the account rules to the values and inserts the account. Answers
// "0|" + id + "|" + manual flag + "|" + login flag, or "-1|" and the reason.
std::string RegForm2(std::map<std::string, std::string>& map, baselib::http::ResponseWriter& w,
                     baselib::http::Request& r);

// Where the browser goes after registering: a relative path ("/" but not
// "//" or "/\") or an address on this site; anything else gives the console
// with a time stamp.
std::string ReturnAddress(const std::string& rurl);

}  // namespace rUser
