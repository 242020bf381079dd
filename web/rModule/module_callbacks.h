#pragma once
// The callbacks of module programs (/process?c=modules): a payment, SMS or
// certification module fetches its settings, and a payment module reports a
// paid order. Every call is signed with MD5 over the installation key.
#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rModule {

// Writes the reply text of one callback; answers only trusted callers
// (module programs run on this host).
void ActionProcess(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rModule
