#pragma once
// The console URL ("/" + ConsolePath): one address for the administration
// console and the signed-in client area. The shell hands the word `c` to the
// administration, the client area or the AJAX endpoints and frames the page
// body it gets back with the theme's main section, the menus and the user's
// data.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/ZD/program_version.h"

namespace zdbilling {

// The program version the frames show.
using ZD::kProgramVersion;

// The route handler of the console URL; writes the whole reply.
void RConsole_Page(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// True when c is a word of the administration console (an empty c never is).
bool IsAdminWord(const std::string& c);

// Composes and writes the framed page: word c (after defaulting), user id,
// administration-console flag, the page body of the dispatcher.
void method_0(const std::string& c, const std::string& userId, bool adminOn, const std::string& body,
              baselib::http::ResponseWriter& w, baselib::http::Request& r);

// The menu HTML of one level of a menu type (6 top, 7 client area, 8
// administration console), children included.
std::string smethod_1(const std::string& menuType, const std::string& parentId, const std::string& userType,
                      bool adminOn, bool agent, bool resellerMode);

}  // namespace zdbilling
