#pragma once
// The public front site: the redirect hosts, the root and theme pages
// rendered by the template engine through the page cache, and the plain
// theme files (robots .txt, .xml sitemaps, .ico).
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace zdbilling {

void Index301(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void Index303(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void Index304(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void Index305(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void Index306(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void IndexPage(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void RobotsTXT(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void XMLFunc(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void ICOFunc(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// The page cache key of a page for this request: user id, page name and id,
// each kept apart by "_".
std::string FrontPageCacheKey(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& page);

// Enters the handlers above into the handler registry.
void RegisterFrontHandlers();

}  // namespace zdbilling
