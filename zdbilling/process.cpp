/*
 * Answers /process by finding the request's word in a fixed table of actions and running the one
 * found, once the cross-site check has let it through. Many actions call out through slots in
 * ZD::entry, which are read on each request and may be empty; the others work out a value and
 * write it. An unknown word or an empty slot leaves the response unwritten.
 */
#include "zdbilling/process.h"

#include <functional>
#include <map>

#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/local_ip.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/cross_site.h"
#include "web/ZD/entry_points.h"
#include "web/ZD/login_cookie.h"
#include "web/ZD/task_access.h"
#include "zdbilling/process_catalogue.h"
#include "zdbilling/state_changing_words.h"

namespace zdbilling {
namespace {

using baselib::common::ConvertString;
using baselib::http::Request;
using baselib::http::ResponseWriter;
using Action = std::function<void(ResponseWriter&, Request&, const std::string& word)>;

// Words the client area answers itself (registration, sign-in, payment, ...).
void ClientAreaWord(ResponseWriter& w, Request& r, const std::string& word) {
  if (auto action = ZD::entry::rUser_Action.Get()) action(word, w, r);
}

// The scheduled tasks: only for the callers the task allow-list admits.
void TaskWord(ResponseWriter& w, Request& r, const std::string& word) {
  // The caller is checked before the slot is read, so a refused caller gets the refusal text even
  // when no service action is set.
  if (!ZD::TaskCallerAllowed(r)) {
    w.Write(ZD::TaskCallerRefusal(ZD::TaskCallerAddress(r)));
    return;
  }
  // The null last argument means that no parameter map is passed; Renew uses the same slot but
  // fills a map.
  ZD::entry::ServiceActionFn fn = ZD::entry::rService_Action.Get();
  if (fn) w.Write(fn(w, r, word, nullptr));
}

// A value that IsNumber rejects is replaced, not reported: Renew turns a bad serviceid into "0"
// and a bad cycle into "1".
std::string DigitsOr(const std::string& value, const char* fallback) {
  return baselib::common::IsNumber(value) ? value : fallback;
}

void Renew(ResponseWriter& w, Request& r, const std::string&) {
  ZD::entry::ServiceActionFn fn = ZD::entry::rService_Action.Get();
  if (!fn) return;
  // Money moves here: only a form post, never a followed link or an image.
  if (r.method != "POST") {
    w.Write("-1|Renewal must be posted");
    return;
  }
  // The service action gets its input through this map. The coupon code is sanitised text without
  // a number check, unlike the two fields before it.
  ZD::entry::StringMap map;
  map["serviceid"] = DigitsOr(ConvertString(r.FormValue("serviceid")), "0");
  map["cycle"] = DigitsOr(ConvertString(r.FormValue("cycle")), "1");
  map["couponcode"] = ConvertString(r.FormValue("couponcode"));
  // A visitor gets the sign-in script from GetUCS and renews as user "0".
  map["userid"] = ZD::GetUCS(w, r, "zduss", 1);
  // Both role flags are worked out here and not copied from the form, so posting isAdmin=true does
  // not change the map.
  map["isAdmin"] = ZD::IsZdadmin(w, r) ? "true" : "false";
  map["isReseller"] = "false";
  w.Write(fn(w, r, "renew", &map));
}

// The lambda keeps a reference to the slot, so the slot must outlive the table. Get runs on each
// request, which means a page function set after the table was built is still found.
Action ModuleWord(const ZD::entry::Slot<ZD::entry::PageFn>& slot) {
  return [&slot](ResponseWriter& w, Request& r, const std::string&) {
    ZD::entry::PageFn fn = slot.Get();
    if (fn) fn(w, r);
  };
}

// The answer is complete before anything is written, so it can still use the response writer for
// its own checks, as CatalogueViewOf does.
Action Reply(std::function<std::string(ResponseWriter&, Request&)> answer) {
  return [answer](ResponseWriter& w, Request& r, const std::string&) { w.Write(answer(w, r)); };
}

std::string MarketAccountId() {
  return baselib::mysql::SingleValue("SELECT value FROM sysconfig WHERE ename = 'appid' AND type = 0 LIMIT 1");
}

// Built once, on the first call, which the language makes safe between threads; afterwards it is
// only read, so requests share it without a lock.
const std::map<std::string, Action>& DispatchTable() {
  static const std::map<std::string, Action> table = [] {
    std::map<std::string, Action> t;
    for (const char* word : {"reg", "login", "logout", "payment", "withdraw", "sendvcode", "adminlogin", "editservice"}) {
      t[word] = ClientAreaWord;
    }
    // These words must go through TaskWord, which holds the caller check; mapping one straight to
    // the service action would skip it.
    for (const char* word : {"sendmessages", "runservicetask", "checkservicestatus"}) t[word] = TaskWord;
    t["renew"] = Renew;
    // The shared constant keeps this key equal to the word that the choice of worker pool looks
    // for.
    t[kCallbackWord] = ModuleWord(ZD::entry::rModule_ActionProcess);
    t["js_plugin"] = ModuleWord(ZD::entry::rModule_js_plugin);
    t["module_js_plugin"] = ModuleWord(ZD::entry::rModule_module_js_plugin);
    t["loadscript"] = ModuleWord(ZD::entry::rModule_loadscript);
    t["upload"] = [](ResponseWriter& w, Request& r, const std::string&) { UploadPage(w, r); };
    t["p"] = Reply([](ResponseWriter& w, Request& r) { return CatalogueList(r, CatalogueViewOf(w, r)); });
    t["api_product"] = Reply([](ResponseWriter&, Request& r) { return ApiProducts(r); });
    t["api_product-Bak"] =
        Reply([](ResponseWriter& w, Request& r) { return ApiProductsAll(r, CatalogueViewOf(w, r)); });
    t["ssl"] = Reply([](ResponseWriter&, Request&) { return ZD::GetSSL(); });
    t["uid"] = Reply([](ResponseWriter&, Request&) { return MarketAccountId(); });
    // The Host header comes from the client: never let it be sniffed as a page.
    t["host"] = [](ResponseWriter& w, Request& r, const std::string&) {
      w.SetHeader("Content-Type", "text/plain; charset=utf-8");
      w.Write(r.host);
    };
    t["userip"] = Reply([](ResponseWriter&, Request& r) { return baselib::network::RemoteIp(r); });
    t["udomain"] = Reply([](ResponseWriter&, Request&) { return ZD::LoadAppConf("listen", "domain"); });
    t["version"] = Reply([](ResponseWriter&, Request&) { return std::string(kProgramVersion); });
    t["localip"] = Reply([](ResponseWriter&, Request&) { return baselib::network::GetLocalIp(); });
    return t;
  }();
  return table;
}

}  // namespace

std::string ProcessWord(const Request& r) { return ConvertString(r.FormValue("c")); }

void Porcess_Page(ResponseWriter& w, Request& r) {
  std::string c = ProcessWord(r);
  auto action = DispatchTable().find(c);
  // An unknown word ends here, before the cross-site check, with nothing written.
  if (action == DispatchTable().end()) return;
  // This has to come before the action: a true result means the request was refused and the action
  // must not run. A new word that changes state also belongs in StateChangingWords.
  if (ZD::RefuseCrossSite(w, r, c, StateChangingWords(Door::Process), PeerGetWords())) return;
  action->second(w, r, c);
}

void Porcess_Page2(ResponseWriter& w, Request&) { w.SetStatus(200); }

}  // namespace zdbilling
