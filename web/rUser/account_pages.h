#pragma once
// The client's own account pages: the money journal and the profile with its
// contact details and API key.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// The signed-in client's journal rows (status above 0) with the filters
// orderid, remark and atype ("add", "sub"), 10 a page; with show=view and an
// order number, the detail of one of the client's top-up records. action is
// the dispatcher's word, used in the pager's links.
std::string TransactionForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& action);

// The profile page; POST at=save, GET at=mailverify, at=mobileverify and
// at=mapi write their reply themselves.
std::string UserinfoForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
