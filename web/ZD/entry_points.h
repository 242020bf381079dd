#pragma once
// The entry points that one area of the program offers the others: the
// service automation (rService), the client area (rUser) and the module
// callbacks and script loader (rModule). Each area registers its functions
// here at start-up; the /process dispatcher, the reseller API and the other
// callers find them here, so that no caller has to link the area it calls
// and an area that is not built yet is simply absent.
//
// Every entry point is a slot: Set stores a function (an empty one removes
// it), Get gives a copy of what is stored, an empty function when nothing is.
// Callers test the copy and answer as they answer an unknown action when it
// is empty. Safe from any thread at any time.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace ZD::entry {

using Writer = baselib::http::ResponseWriter;
using Req = baselib::http::Request;
using StringMap = std::map<std::string, std::string>;

template <typename Fn>
class Slot {
 public:
  void Set(Fn fn) {
    std::lock_guard<std::mutex> lock(mu_);
    fn_ = std::move(fn);
  }
  Fn Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return fn_;
  }
  bool Has() const { return static_cast<bool>(Get()); }

 private:
  mutable std::mutex mu_;
  Fn fn_;
};

// ---- Service automation (rService) ----

// Add, Renew, Del: (writer, request, request map, agent user id) -> reply
// text. The agent user id "0" means a call from this panel itself.
using ServiceCallFn = std::function<std::string(Writer&, Req&, StringMap&, const std::string& agentUserId)>;
// Activate_service: (writer, request, batch limit, agent user id); writes its
// own reply.
using ActivateServiceFn = std::function<void(Writer&, Req&, const std::string& limit, const std::string& agentUserId)>;
// Action: (writer, request, action word, map or nullptr) -> reply text
// ("renew" with its map; "sendmessages", "runservicetask",
// "checkservicestatus" without one).
using ServiceActionFn = std::function<std::string(Writer&, Req&, const std::string& word, const StringMap* map)>;

inline Slot<ServiceCallFn> rService_Add;
inline Slot<ServiceCallFn> rService_Renew;
inline Slot<ServiceCallFn> rService_Del;
inline Slot<ActivateServiceFn> rService_Activate_service;
inline Slot<ServiceActionFn> rService_Action;

// ---- Client area (rUser) ----

// ModuleForm: (writer, request, agent user id) -> reply text; writes it too
// when the form's `show` is "text".
using ModuleFormFn = std::function<std::string(Writer&, Req&, const std::string& agentUserId)>;
// The client area's Action, Actions and Imgcode_Page are registered in
// web/ZD/area_entry_points.h, which the console shell shares.
// A handler that writes its whole reply: (writer, request).
using PageFn = std::function<void(Writer&, Req&)>;

inline Slot<ModuleFormFn> rUser_ModuleForm;
inline Slot<PageFn> rUser_SendvcodeForm;

// ---- Module callbacks and the script plug-in loader (rModule) ----

// loadscript2: (script text, fragment name) -> the fragment or a comment.
using FragmentFn = std::function<std::string(const std::string& text, const std::string& fragment)>;

inline Slot<PageFn> rModule_ActionProcess;     // /process?c=modules
inline Slot<PageFn> rModule_js_plugin;         // /process?c=js_plugin
inline Slot<PageFn> rModule_module_js_plugin;  // /process?c=module_js_plugin
inline Slot<PageFn> rModule_loadscript;        // /process?c=loadscript
inline Slot<FragmentFn> rModule_loadscript2;

}  // namespace ZD::entry
