#pragma once
// Scripts that browser pages load through /process: the loader of every
// product module's script, one module's script, and named fragments of a
// script file under static/js/. Each writes its own reply.
#include <string>
#include <string_view>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rModule {

// A script that makes the browser fetch the script of every enabled product
// module that ships one.
void js_plugin(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The script of one product module (form `moduleID` or `productID`, and
// `subaction`), asked of the module with the action "js_plugin".
void module_js_plugin(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The fragments `sf` (comma-separated names) of static/js/<sn>.js, joined.
void loadscript(baselib::http::ResponseWriter& w, baselib::http::Request& r);
// The fragment named f of a script: the text between "//s#f" and the next
// "//e#f", or a comment line naming the missing marker.
std::string loadscript2(std::string_view text, std::string_view f);

// The loader the bridge runs for the kinds "js_plugin", "module_js_plugin"
// and "loadscript" (registered at start-up with SetScriptPluginLoader).
void RunScriptPlugin(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind);

// At most this many script fragment sets, and this many scripts per module,
// are kept in the value cache: their keys come from request values.
inline constexpr size_t kMaxCachedScripts = 256;

}  // namespace rModule
