#include "web/ZD/area_entry_points.h"

#include <mutex>

namespace ZD {
namespace {

struct EntryPoints {
  AdminActionFn adminAction;
  UserActionFn userAction;
  UserActionsFn userActions;
  ImgcodePageFn imgcodePage;
  AjaxActionFn ajaxAction;
  AjaxInlineSaveFn ajaxInlineSave;
};

std::mutex g_mu;
EntryPoints g_points;

// A copy taken under the lock, so that a call never runs while holding it.
template <typename Fn>
Fn Get(Fn EntryPoints::*member) {
  std::lock_guard<std::mutex> lock(g_mu);
  return g_points.*member;
}

template <typename Fn>
void Set(Fn EntryPoints::*member, Fn fn) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_points.*member = std::move(fn);
}

}  // namespace

void RegisterAdminAction(AdminActionFn fn) { Set(&EntryPoints::adminAction, std::move(fn)); }
void RegisterUserAction(UserActionFn fn) { Set(&EntryPoints::userAction, std::move(fn)); }
void RegisterUserActions(UserActionsFn fn) { Set(&EntryPoints::userActions, std::move(fn)); }
void RegisterImgcodePage(ImgcodePageFn fn) { Set(&EntryPoints::imgcodePage, std::move(fn)); }
void RegisterAjaxAction(AjaxActionFn fn) { Set(&EntryPoints::ajaxAction, std::move(fn)); }
void RegisterAjaxInlineSave(AjaxInlineSaveFn fn) { Set(&EntryPoints::ajaxInlineSave, std::move(fn)); }

std::string CallAdminAction(const std::string& word, AreaWriter& w, AreaRequest& r) {
  auto fn = Get(&EntryPoints::adminAction);
  return fn ? fn(word, w, r) : std::string();
}

std::string CallUserAction(const std::string& word, AreaWriter& w, AreaRequest& r) {
  auto fn = Get(&EntryPoints::userAction);
  return fn ? fn(word, w, r) : std::string();
}

std::string CallUserActions(AreaWriter& w, AreaRequest& r, const std::string& word, const AreaMap& map) {
  auto fn = Get(&EntryPoints::userActions);
  if (fn) return fn(w, r, word, map);
  if (word == "checkcode") CallImgcodePage(w, r, map);
  return "";
}

void CallImgcodePage(AreaWriter& w, AreaRequest& r, const AreaMap& map) {
  auto fn = Get(&EntryPoints::imgcodePage);
  if (fn) fn(w, r, map);
}

void CallAjaxAction(const std::string& action, AreaWriter& w, AreaRequest& r) {
  auto fn = Get(&EntryPoints::ajaxAction);
  if (fn) fn(action, w, r);
}

void CallAjaxInlineSave(AreaWriter& w, AreaRequest& r) {
  auto fn = Get(&EntryPoints::ajaxInlineSave);
  if (fn) fn(w, r);
}

}  // namespace ZD
