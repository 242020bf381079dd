#pragma once
// Verification codes sent by e-mail or SMS, and captcha images.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// Form vt (sms, email), va (the purpose), vcode_graph and by purpose
// username, phone, email, moduleid. Writes "0" when the code was queued and
// stored, else the reason.
void SendvcodeForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Form w and h (pixels, at most 150; 80 x 30 by default); map's sessionName
// is the session key the text is kept under. Writes a JPEG image.
void Imgcode_Page(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                  const std::map<std::string, std::string>& map);

}  // namespace rUser
