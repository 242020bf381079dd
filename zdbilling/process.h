#pragma once
// /process, the public action endpoint: the client area's forms, the task
// URLs, the module callbacks, the plug-in scripts, the product catalogue
// for pages and downstream panels, a few plain values, and the image upload.
// /process2 answers nothing.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace zdbilling {

inline constexpr const char* kProgramVersion = "1.6.4";

// The route handler of /process: dispatches on the form value `c`.
void Porcess_Page(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The route handler of /process2: an empty reply.
void Porcess_Page2(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The image upload of /process?c=upload.
void UploadPage(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Registers Porcess_Page, Porcess_Page2 and the reseller API (ApiAction of
// rAgent) under their route names.
void RegisterProcessHandlers();

}  // namespace zdbilling
