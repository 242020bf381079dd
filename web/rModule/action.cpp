/*
 * Picks the function for a module request by its kind and hands it the caller's map. A kind that
 * matches none falls to the overload without a map, which runs the registered script loader for
 * the plug-in kinds and answers "0".
 */
#include "web/rModule/action.h"

#include <mutex>
#include <utility>

namespace rModule {
namespace {

std::mutex g_loaderMu;
ScriptPluginLoader g_loader;

}  // namespace

void SetScriptPluginLoader(ScriptPluginLoader loader) {
  std::lock_guard lock(g_loaderMu);
  g_loader = std::move(loader);
}

std::string Action(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind,
                   ModuleMap& map) {
  if (kind == "getModuleResponse") return getModuleResponse(w, r, map);
  if (kind == "getModuleResponse2") return getModuleResponse2(w, r, map);
  if (kind == "getPaymentResponse") return getPaymentResponse(w, r, map);
  if (kind == "getSmsResponse") return getSmsResponse(w, r, map);
  if (kind == "getRealnameResponse") return getRealnameResponse(w, r, map);
  return Action(w, r, kind);
}

std::string Action(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& kind) {
  if (kind == "js_plugin" || kind == "loadscript" || kind == "module_js_plugin") {
    ScriptPluginLoader loader;
    {
      std::lock_guard lock(g_loaderMu);
      // Copied so that the loader runs with the mutex released: a loader that registered another
      // one would otherwise deadlock.
      loader = g_loader;
    }
    if (loader) loader(w, r, kind);
  }
  return "0";
}

}  // namespace rModule
