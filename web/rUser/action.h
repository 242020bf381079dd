#pragma once
// The two dispatchers of the client area. Action maps an action word to its
// handler; Actions is the internal dispatcher with a parameter map (captcha
// image, stored tickets). Neither checks identity: each handler finds the
// signed-in user itself.
#include <map>
#include <set>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// The handler of c (compared exactly); an unknown word, "index" included,
// runs the dashboard. Page handlers' HTML is returned; handlers that write
// their own reply return "".
std::string Action(const std::string& c, baselib::http::ResponseWriter& w, baselib::http::Request& r);

// "checkcode" draws a captcha (map's sessionName), "saveticket" stores a
// ticket; "getcookies" and any other word do nothing and return "".
std::string Actions(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& action,
                    const std::map<std::string, std::string>& map);

// The dashboard page ("index" and every word without a handler).
std::string IndexForm(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Connects Action, Actions and Imgcode_Page to the entry points the console
// shell, /client and /process call.
void RegisterEntryPoints();

}  // namespace rUser
