#include "web/rAdmin/menu_form.h"

#include <cctype>
#include <set>

#include <nlohmann/json.hpp>

#include "baselib/common/number_readers.h"
#include "baselib/common/patterns.h"
#include "baselib/common/sanitiser.h"
#include "baselib/common/text_basics.h"
#include "baselib/common/text_replace.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/read_tp.h"
#include "web/rAdmin/cache_clear.h"
#include "web/rAdmin/post_only.h"

namespace rAdmin {
namespace {

using baselib::common::IsNum;
using baselib::mysql::Tx;

constexpr char kNoChange[] = "No change";
constexpr char kBadType[] = "Invalid configuration type";
constexpr char kBadTree[] = "Invalid menu tree";
constexpr char kScriptLink[] = "Invalid link address";
constexpr std::string_view kValuePrefix = "configvalue_";
// Far deeper than any menu a page can show; a deeper tree is a forged one.
constexpr int kDeepestLevel = 16;

bool IsMenuType(const std::string& t) { return t == "6" || t == "7" || t == "8"; }

std::string MenuTypeOf(const Request& r) {
  std::string t = Number(r, "type");
  return IsMenuType(t) ? t : "6";
}

// True for an address that runs script when the entry is clicked, as the
// menus will write it (restored from the sanitiser, backslashes removed)
// and as a browser reads it (blanks and control characters in the scheme
// ignored). The group entries' "javascript:;" does nothing and stays allowed.
bool RunsScript(const std::string& url) {
  std::string shown = baselib::common::ReplaceAll(baselib::common::UnConvertString(url), "\\", "");
  std::string s;
  for (char ch : shown) {
    if (static_cast<unsigned char>(ch) > 0x20) s += static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  }
  if (s == "javascript:;") return false;
  return s.starts_with("javascript:") || s.starts_with("vbscript:") || s.starts_with("data:");
}

// The link settings of the request: every configvalue_<key> field's first
// value, the body's over the query's.
std::map<std::string, std::string> LinkSettings(const Request& r) {
  std::map<std::string, std::string> settings;
  for (const baselib::http::Values* values : {&r.query, &r.postForm}) {
    for (const auto& [name, list] : *values) {
      if (name.size() > kValuePrefix.size() && name.starts_with(kValuePrefix) && !list.empty()) {
        settings[name.substr(kValuePrefix.size())] = list.front();
      }
    }
  }
  return settings;
}

std::string Edit(ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  const std::string subid = Number(r, "subid");
  const std::string main = Number(r, "main");
  const std::string type = Number(r, "type");
  const std::string sort = Number(r, "sort");
  const std::string status = Number(r, "status");
  const std::string name = Text(r, "name", 255);
  const std::string ename = Text(r, "ename", 255);
  const std::string remark = Text(r, "remark", 255);
  if (!IsMenuType(type)) return ReplyError(w, kBadType);
  const auto settings = LinkSettings(r);
  // The console's own menu reaches every administrator: a link must not run
  // script in their pages.
  if (auto url = settings.find("url"); url != settings.end() && RunsScript(url->second)) {
    return ReplyError(w, kScriptLink);
  }
  const std::string value = MenuValue(settings);
  std::string error =
      id == "0" ? baselib::mysql::ExecuteSql(
                      "INSERT INTO sysconfig (name, ename, value, remark, type, config, status, sort, subid, main) "
                      "VALUES (?, ?, ?, ?, ?, '', ?, ?, ?, ?)",
                      {name, ename, value, remark, type, status, sort, subid, main})
                : baselib::mysql::ExecuteSql(
                      "UPDATE sysconfig SET name = ?, ename = ?, value = ?, remark = ?, status = ?, sort = ?, "
                      "subid = ?, main = ? WHERE id = ? AND type = ?",
                      {name, ename, value, remark, status, sort, subid, main, id, type});
  if (!error.empty()) return ReplyError(w, error);
  // The menus are rendered once and kept: without this the change would
  // show only after some other clear.
  ClearCacheAction(type);
  return Reply(w, "0");
}

// The entry and everything below it: an entry whose parent is gone would
// stay in the table unreachable.
std::string Delete(const std::string& menuType, ResponseWriter& w, Request& r) {
  const std::string id = Number(r, "id");
  if (id == "0") return Reply(w, "0");
  std::string error = baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    std::vector<std::string> subtree{id};
    std::set<std::string> seen{id};
    for (size_t i = 0; i < subtree.size(); ++i) {
      auto children = tx.Query("SELECT id FROM sysconfig WHERE type = ? AND subid = ?", {menuType, subtree[i]});
      if (!children.error.empty()) return children.error;
      for (auto& row : children.rows) {
        if (seen.insert(row["id"]).second) subtree.push_back(row["id"]);
      }
    }
    for (const std::string& each : subtree) {
      if (auto e = tx.Exec("DELETE FROM sysconfig WHERE id = ? AND type = ?", {each, menuType}).error; !e.empty()) {
        return e;
      }
    }
    return "";
  });
  if (!error.empty()) return ReplyError(w, error);
  ClearCacheAction(menuType);
  return Reply(w, "0");
}

std::string SaveSort(const std::string& menuType, ResponseWriter& w, Request& r) {
  const std::string tree = r.FormValue("menusort");
  if (tree.empty()) return ReplyError(w, kNoChange);
  if (std::string e = Save_Menu_Sort(menuType, tree, "0"); !e.empty()) return ReplyError(w, e);
  ClearCacheAction(menuType);
  return Reply(w, "0");
}

// The id of a tree item: a whole number or a text of digits; "" otherwise.
std::string ItemId(const nlohmann::json& item) {
  if (!item.is_object() || !item.contains("id")) return "";
  const nlohmann::json& id = item["id"];
  if (id.is_number_unsigned()) return std::to_string(id.get<uint64_t>());
  if (id.is_number_integer()) return std::to_string(id.get<int64_t>());
  if (id.is_string() && baselib::common::IsNumber(id.get<std::string>())) return id.get<std::string>();
  return "";
}

bool HasChildren(const nlohmann::json& item) { return item.is_object() && item.contains("children"); }

// A tree the page can send: items with ids, each id once (an id twice could
// make an entry its own ancestor), and no deeper than a menu goes.
bool SoundTree(const nlohmann::json& items, int level, std::set<std::string>& ids) {
  if (level > kDeepestLevel) return false;
  for (const auto& item : items) {
    std::string id = ItemId(item);
    if (id.empty() || id == "0" || !ids.insert(id).second) return false;
    if (HasChildren(item) && item["children"].is_array() && !SoundTree(item["children"], level + 1, ids)) return false;
  }
  return true;
}

// Each item goes after its siblings saved before it (one more than the
// highest sort below the parent), its children first.
std::string SaveLevel(Tx& tx, const std::string& menuType, const nlohmann::json& items, const std::string& parent) {
  for (const auto& item : items) {
    const std::string id = ItemId(item);
    auto top = tx.Query("SELECT MAX(sort) AS s FROM sysconfig WHERE type = ? AND subid = ?", {menuType, parent});
    if (!top.error.empty()) return top.error;
    std::string highest = top.rows.empty() ? "" : top.rows.front()["s"];
    std::string sort = IsNum(highest) ? std::to_string(baselib::common::StringToInt64(highest) + 1) : "0";
    const bool hasChildren = HasChildren(item);
    if (hasChildren && item["children"].is_array() && !item["children"].empty()) {
      if (std::string e = SaveLevel(tx, menuType, item["children"], id); !e.empty()) return e;
    }
    std::string e = tx.Exec("UPDATE sysconfig SET sort = ?, subid = ?, main = ? WHERE id = ? AND type = ?",
                            {sort, parent, hasChildren ? "1" : "0", id, menuType})
                        .error;
    if (!e.empty()) return e;
  }
  return "";
}

std::string ListLevel(const std::string& menuType, const std::string& parentId, int level) {
  std::string html = "\r\n<ol class=\"dd-list\">\r\n";
  auto rows = baselib::mysql::ExecuteSqlRs(
      "SELECT id, name, main FROM sysconfig WHERE type = ? AND subid = ? ORDER BY sort ASC", {menuType, parentId});
  for (auto& row : rows.rows) {
    html += "<li class=\"dd-item dd3-item\" data-id=\"" + row["id"] +
            "\"><div class=\"dd-handle dd3-handle\"></div><div class=\"dd3-content\"><span class=\"mtitle\">" +
            Shown(row["name"]) + "</span><a class=\"dd3-button btn_del\"></a><a class=\"dd3-button btn_edit\"></a></div>";
    // An entry edited by hand into its own subtree would lead round forever.
    if (row["main"] == "1" && level < kDeepestLevel) html += ListLevel(menuType, row["id"], level + 1);
  }
  return html + "</ol>\r\n";
}

}  // namespace

std::string MenuValue(const std::map<std::string, std::string>& settings) {
  nlohmann::json value = nlohmann::json::object();
  for (const auto& [key, text] : settings) value[key] = text;
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string MenuList_HTML(const std::string& menuType, const std::string& parentId) {
  return ListLevel(menuType, parentId, 0);
}

std::string Save_Menu_Sort(const std::string& menuTypeIn, const std::string& tree, const std::string& parentIn) {
  const std::string parent = IsNum(parentIn) ? parentIn : "0";
  const std::string menuType = IsNum(menuTypeIn) ? menuTypeIn : "8";
  nlohmann::json items = nlohmann::json::parse(tree, nullptr, false);
  if (items.is_discarded() || !items.is_array() || items.empty()) return "";
  std::set<std::string> ids;
  if (!SoundTree(items, 0, ids)) return kBadTree;
  return baselib::mysql::WithTransaction([&](Tx& tx) -> std::string {
    if (parent == "0") {
      auto reset = tx.Exec("UPDATE sysconfig SET sort = 0, main = 0 WHERE type = ?", {menuType});
      if (!reset.error.empty()) return reset.error;
    }
    return SaveLevel(tx, menuType, items, parent);
  });
}

std::string MenuForm(const std::string& c, ResponseWriter& w, Request& r) {
  const std::string at = r.FormValue("at");
  const std::string menuType = MenuTypeOf(r);
  if (at.empty()) {
    return Fill(ZD::ReadTP("admin_theme", "menu"),
                {{"menuList", MenuList_HTML(menuType, "0")}, {"menuType", menuType}, {"action", c}});
  }
  if (at == "clear_cache") return "";
  // Every change is a posted form, never a followed link.
  if (!IsPost(r)) return Reply(w, kChangeNeedsPost);
  if (at == "savesort") return SaveSort(menuType, w, r);
  if (at == "del") return Delete(menuType, w, r);
  if (at == "edit") return Edit(w, r);
  return "";
}

}  // namespace rAdmin
