#pragma once
// Real-name verification of the signed-in client: the page, the submission
// to a certification module and the status query of an open certification.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// c=verified. GET: the page; GET at=verifiedquery: asks the module of the
// client's record whether the certification has passed and writes "0", the
// module's reply or "-1|..." (nothing without a record); POST at=save
// (rnid, realname, idcard, phone, nvcode): writes "0" (verified), the
// module's "2|id|payload" (a certification to complete elsewhere), the
// module's failure or "-1|..."; any other POST writes nothing.
std::string VerifiedForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
