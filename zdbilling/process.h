#pragma once
// /process, the public action endpoint: the client area's forms, the task
// URLs, the module callbacks, the plug-in scripts, the product catalogue
// for pages and downstream panels, a few plain values, and the image upload.
// /process2 answers nothing.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/ZD/program_version.h"

namespace zdbilling {

using ZD::kProgramVersion;

// The action word of a /process request: the form value `c` (a body value
// wins over the query), sanitised. The dispatcher and the choice of the
// worker pool both read this one value, so a module callback never runs on
// the ordinary pool, where it could wait on the request that caused it.
std::string ProcessWord(const baselib::http::Request& r);
// The word of the module callbacks, which run on their own pool.
inline constexpr const char* kCallbackWord = "modules";

// The route handler of /process: dispatches on ProcessWord.
void Porcess_Page(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The route handler of /process2: an empty reply.
void Porcess_Page2(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The image upload of /process?c=upload.
void UploadPage(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Registers Porcess_Page, Porcess_Page2 and the reseller API (ApiAction of
// rAgent) under their route names.
void RegisterProcessHandlers();

}  // namespace zdbilling
