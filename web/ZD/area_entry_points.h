#pragma once
// The one registration point through which the console shell and the client
// entry pages reach the pages and actions of the administration, the client
// area and the AJAX endpoints. Those packages register their functions at
// start-up; a word whose function is not registered gets the empty page
// (an empty text, or nothing written).
#include <functional>
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace ZD {

using AreaWriter = baselib::http::ResponseWriter;
using AreaRequest = baselib::http::Request;
using AreaMap = std::map<std::string, std::string>;

// Action of rAdmin: (word, writer, request) -> the console page body.
using AdminActionFn = std::function<std::string(const std::string&, AreaWriter&, AreaRequest&)>;
// Action of rUser: (word, writer, request) -> the client-area page body.
using UserActionFn = std::function<std::string(const std::string&, AreaWriter&, AreaRequest&)>;
// Actions of rUser: (writer, request, word, map) -> text.
using UserActionsFn = std::function<std::string(AreaWriter&, AreaRequest&, const std::string&, const AreaMap&)>;
// Imgcode_Page of rUser: (writer, request, map with sessionName).
using ImgcodePageFn = std::function<void(AreaWriter&, AreaRequest&, const AreaMap&)>;
// Action of Ajax: (action name, writer, request); writes the reply.
using AjaxActionFn = std::function<void(const std::string&, AreaWriter&, AreaRequest&)>;
// InlineSave of Ajax: (writer, request); writes the reply.
using AjaxInlineSaveFn = std::function<void(AreaWriter&, AreaRequest&)>;

// Registration (or replacement; an empty function removes it). Safe at any
// time, also while serving.
void RegisterAdminAction(AdminActionFn fn);
void RegisterUserAction(UserActionFn fn);
void RegisterUserActions(UserActionsFn fn);
void RegisterImgcodePage(ImgcodePageFn fn);
void RegisterAjaxAction(AjaxActionFn fn);
void RegisterAjaxInlineSave(AjaxInlineSaveFn fn);

// The calls. Without a registered function: an empty text / nothing written.
std::string CallAdminAction(const std::string& word, AreaWriter& w, AreaRequest& r);
std::string CallUserAction(const std::string& word, AreaWriter& w, AreaRequest& r);
// Without a registered Actions, "checkcode" still reaches Imgcode_Page when
// that one is registered.
std::string CallUserActions(AreaWriter& w, AreaRequest& r, const std::string& word, const AreaMap& map);
void CallImgcodePage(AreaWriter& w, AreaRequest& r, const AreaMap& map);
void CallAjaxAction(const std::string& action, AreaWriter& w, AreaRequest& r);
void CallAjaxInlineSave(AreaWriter& w, AreaRequest& r);

}  // namespace ZD
