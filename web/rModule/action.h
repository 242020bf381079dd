#pragma once
// The module request bridge: every part of the program that needs a module
// fills a map and calls Action with the kind of module. The bridge finds the
// module's record, refuses missing or disabled modules, answers from the
// reply cache where the module allowed it, adds its own keys and signature
// and posts the map to the module endpoint on this server's own listener
// (or, for a resold product, to the upstream panel's reseller API).
#include <functional>
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rModule {

// The caller's map. The bridge first removes every key beginning with
// "zerdak_" and every key it is about to set, then writes its own keys into
// this same map (they stay there after the call).
using ModuleMap = std::map<std::string, std::string>;

// Kind "getModuleResponse", "getModuleResponse2" (product), "getPaymentResponse",
// "getSmsResponse" or "getRealnameResponse": the module's reply text (or a
// "-1|" refusal). The script plug-in kinds ("js_plugin", "loadscript",
// "module_js_plugin") run the registered loader, which writes its own reply,
// and return "0"; any other kind returns "0" and does nothing.
// w and r are those of the request being served: its client address becomes
// operatorIP and its login cookies decide isAdmin. Its Host header is never
// used for where anything is sent.
std::string Action(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind,
                   ModuleMap& map);
// The same without a map (the script plug-in kinds).
std::string Action(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind);

// True when reply is a failure that leaves open whether the module acted:
// it was asked and gave no answer in time, or the call broke off (the
// module ended mid-call, the bridge's wait ran out). Ask it again with the
// same request to learn. A refusal of the module itself, or a failure
// before the module was asked, is no such failure.
bool OutcomeUnknown(const std::string& reply);

// The script plug-in loader that the plug-in kinds run (registered at start-up
// by the package that provides it; none registered: those kinds do nothing).
using ScriptPluginLoader =
    std::function<void(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind)>;
void SetScriptPluginLoader(ScriptPluginLoader loader);

// The five kinds on their own.
std::string getModuleResponse(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map);
std::string getModuleResponse2(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map);
std::string getPaymentResponse(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map);
std::string getSmsResponse(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map);
std::string getRealnameResponse(baselib::http::ResponseWriter& w, baselib::http::Request& r, ModuleMap& map);

}  // namespace rModule
