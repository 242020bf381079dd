#pragma once
// The entry points that one area of the program offers the others: the
// administration (rAdmin), the service automation (rService), the client area
// (rUser), the AJAX endpoints (Ajax) and the module callbacks and script
// loader (rModule). Each area registers its functions here at start-up; the
// console shell, the client entry pages, the /process dispatcher, the reseller
// API and the other callers find them here, so that no caller has to link the
// area it calls and an area that is not built yet is simply absent.
//
// Every entry point is a slot: Set stores a function (an empty one removes
// it), Get gives a copy of what is stored, an empty function when nothing is.
// Callers test the copy and, when it is empty, answer as they answer an
// unknown action (for the pages: an empty text, or nothing written). Safe
// from any thread at any time, also while serving.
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

// ---- Administration (rAdmin) ----

// Action: (word, writer, request) -> the console page body.
using AdminActionFn = std::function<std::string(const std::string& word, Writer&, Req&)>;

inline Slot<AdminActionFn> rAdmin_Action;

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

// Action: (word, writer, request) -> the client-area page body.
using UserActionFn = std::function<std::string(const std::string& word, Writer&, Req&)>;
// Actions: (writer, request, word, map) -> text. Callers that offer the
// captcha ("checkcode") reach Imgcode_Page when no Actions is registered.
using UserActionsFn = std::function<std::string(Writer&, Req&, const std::string& word, const StringMap& map)>;
// Imgcode_Page: (writer, request, map with sessionName); writes the image.
using ImgcodePageFn = std::function<void(Writer&, Req&, const StringMap& map)>;
// ModuleForm: (writer, request, agent user id) -> reply text; writes it too
// when the form's `show` is "text".
using ModuleFormFn = std::function<std::string(Writer&, Req&, const std::string& agentUserId)>;
// A handler that writes its whole reply: (writer, request).
using PageFn = std::function<void(Writer&, Req&)>;

inline Slot<UserActionFn> rUser_Action;
inline Slot<UserActionsFn> rUser_Actions;
inline Slot<ImgcodePageFn> rUser_Imgcode_Page;
inline Slot<ModuleFormFn> rUser_ModuleForm;
inline Slot<PageFn> rUser_SendvcodeForm;

// ---- AJAX endpoints (Ajax) ----

// Action: (action name, writer, request); writes the reply.
using AjaxActionFn = std::function<void(const std::string& action, Writer&, Req&)>;

inline Slot<AjaxActionFn> Ajax_Action;
inline Slot<PageFn> Ajax_InlineSave;  // (writer, request); writes the reply

// ---- Module callbacks and the script plug-in loader (rModule) ----

// loadscript2: (script text, fragment name) -> the fragment or a comment.
using FragmentFn = std::function<std::string(const std::string& text, const std::string& fragment)>;

inline Slot<PageFn> rModule_ActionProcess;     // /process?c=modules
inline Slot<PageFn> rModule_js_plugin;         // /process?c=js_plugin
inline Slot<PageFn> rModule_module_js_plugin;  // /process?c=module_js_plugin
inline Slot<PageFn> rModule_loadscript;        // /process?c=loadscript
inline Slot<FragmentFn> rModule_loadscript2;

}  // namespace ZD::entry
