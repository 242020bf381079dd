#include "zdbilling/module_endpoints.h"

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <string_view>

#include "baselib/common/log.h"
#include "baselib/network/remote_ip.h"
#include "tevra/plugin.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/files.h"
#include "web/ZD/module_package.h"
#include "web/ZD/trusted_caller.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/route_table.h"
#include "zdbilling/startup.h"

namespace zdbilling {
namespace {

using baselib::common::Log;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using ModuleMap = std::map<std::string, std::string>;

// Module programs running now: payment programs apart from the others, so
// that anonymous posts to a slow payment module cannot take the slots of
// product, SMS and certification calls.
std::atomic<int> g_running{0};
std::atomic<int> g_paymentRunning{0};

// A slot for one module program, or none when its limit is reached.
class ProcessSlot {
 public:
  ProcessSlot(std::atomic<int>& running, int limit) : running_(running) {
    if (running_.fetch_add(1) < limit) {
      held_ = true;
    } else {
      running_.fetch_sub(1);
    }
  }
  ~ProcessSlot() {
    if (held_) running_.fetch_sub(1);
  }
  ProcessSlot(const ProcessSlot&) = delete;
  ProcessSlot& operator=(const ProcessSlot&) = delete;
  bool held() const { return held_; }

 private:
  std::atomic<int>& running_;
  bool held_ = false;
};

// Stops the plug-in whichever way the handler leaves.
struct StopOnExit {
  tevra::Plugin* plugin;
  ~StopOnExit() { plugin->Stop(); }
};

bool IsInstalled(const std::string& kind, const std::string& name) {
  return ("," + ZD::GetModulsName(kind) + ",").find("," + name + ",") != std::string::npos;
}

std::string MethodKey(const Request& r) { return r.method == "POST" ? "post" : "get"; }

// Product, SMS and certification: the decoded form, first value of each name.
// A POST gives its url-encoded body alone; other methods the query (PUT and
// PATCH also their form body, whose values come first).
void CopyForm(const Request& r, ModuleMap& map) {
  auto copy = [&map](const baselib::http::Values& values) {
    for (const auto& [name, list] : values) {
      if (!list.empty()) map.emplace(name, list.front()).first->second = list.front();
    }
  };
  std::string type = r.Header("Content-Type");
  bool urlEncoded = type.find("application/x-www-form-urlencoded") != std::string::npos;
  if (r.method == "POST") {
    if (urlEncoded) copy(r.postForm);
    return;
  }
  copy(r.query);
  if ((r.method == "PUT" || r.method == "PATCH") && urlEncoded) copy(r.postForm);
}

// Payment: the raw body split at "&" and "=", nothing decoded, so that a
// module checks a gateway's signature over exactly what was sent.
void SplitRawBody(const std::string& body, ModuleMap& map) {
  size_t start = 0;
  while (start <= body.size()) {
    size_t amp = body.find('&', start);
    std::string_view piece(body.data() + start, (amp == std::string::npos ? body.size() : amp) - start);
    size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.find('=', eq + 1) == std::string_view::npos) {
      map[std::string(piece.substr(0, eq))] = std::string(piece.substr(eq + 1));
    }
    if (amp == std::string::npos) break;
    start = amp + 1;
  }
}

void RunModule(ResponseWriter& w, Request& r, const std::string& kind) {
  const bool payment = kind == "payment";
  if (!payment && !ZD::IsTrustedCaller(r)) {
    Log("module endpoint refused untrusted caller ", baselib::network::RemoteIp(r), " for ", r.path);
    w.SetStatus(403);
    w.Write(kUntrustedCallerText);
    return;
  }
  const std::string moduleName = r.vars["moduleName"];

  ModuleMap map;
  if (payment) {
    SplitRawBody(r.body, map);
    map["zerdak_bodyContent"] = r.body;
    map["zerdak_method"] = MethodKey(r);
  } else {
    map["zerdak_method"] = MethodKey(r);
    CopyForm(r, map);
  }
  std::string ssl = ZD::GetSSL();
  SetSslFlag(ssl);
  // Modules build their callback and return addresses from these, so they
  // come from the configuration, never from the request's Host header.
  std::string siteHost = ZD::GetSiteHost();
  map["zerdak_ssl"] = ssl;
  map["zerdak_domain"] = siteHost;
  map["zerdak_host"] = siteHost + r.target;
  map["zerdak_requesturi"] = r.target;
  if (payment) {
    map["zerdak_userip"] = baselib::network::RemoteIp(r);
    map["zerdak_modulename"] = moduleName;
  }

  // The name becomes a program path: only a plain name of an installed module.
  if (!ZD::IsModuleName(moduleName) || !IsInstalled(kind, moduleName)) {
    w.Write(kModuleMissingText);
    return;
  }
  const int limit = payment ? ZD::GetPaymentProcessLimit() : ZD::GetModuleProcessLimit();
  ProcessSlot slot(payment ? g_paymentRunning : g_running, limit);
  if (!slot.held()) {
    Log("module endpoint busy: ", limit, payment ? " payment" : "", " module programs running; refused ", moduleName);
    w.Write(kModuleBusyText);
    return;
  }
  std::unique_ptr<tevra::Plugin> plugin = tevra::NewPlugin("tcp", ZD::ModuleProgramFiles(moduleName)[0]);
  // Shorter than the bridge's wait (see GetModuleCallSeconds): a hung module
  // is killed and its slot freed before the caller gives up.
  plugin->callTimeout = std::chrono::seconds(ZD::GetModuleCallSeconds());
  plugin->Start();
  StopOnExit stop{plugin.get()};
  std::string reply;
  std::string err = plugin->Call(moduleName + ".Action", map, reply);
  if (!err.empty()) {
    w.Write(std::string(kModuleReadErrorText) + err);
  } else if (reply.size() >= 7 && reply.starts_with("return=")) {
    w.Write(std::string_view(reply).substr(7));
  } else {
    w.Write(reply);
  }
}

}  // namespace

void ModuleProductPage(ResponseWriter& w, Request& r) { RunModule(w, r, "product"); }
void ModulePaymentPage(ResponseWriter& w, Request& r) { RunModule(w, r, "payment"); }
void ModuleSmsPage(ResponseWriter& w, Request& r) { RunModule(w, r, "sms"); }
void ModuleRealnamePage(ResponseWriter& w, Request& r) { RunModule(w, r, "certification"); }

void RegisterModuleEndpoints() {
  RegisterHandler(handler_names::kModuleProductPage, ModuleProductPage);
  RegisterHandler(handler_names::kModulePaymentPage, ModulePaymentPage);
  RegisterHandler(handler_names::kModuleSmsPage, ModuleSmsPage);
  RegisterHandler(handler_names::kModuleRealnamePage, ModuleRealnamePage);
}

}  // namespace zdbilling
