#pragma once
// The console's menu editor: the top menu of the front site (settings type
// 6), the client area's left menu (7) and the console's left menu (8), their
// entries and their order and nesting by drag and drop.
#include <map>
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string MenuForm(const std::string& c, ResponseWriter& w, Request& r);

// The editable tree of menuType below parentId as nested <ol class="dd-list">.
std::string MenuList_HTML(const std::string& menuType, const std::string& parentId);

// Saves the order and nesting of tree (the page's JSON: [{"id":..,
// "children":[..]}, ..]) for menuType below parentId (the whole menu for
// "0"), all or nothing. Returns the error, "" when saved.
std::string Save_Menu_Sort(const std::string& menuType, const std::string& tree, const std::string& parentId);

// The entry's link settings as stored: compact JSON, keys in order, every
// value a string as posted, and "<", ">", "&" left as they are (the menus
// read the value back with the text scan, which undoes no escape).
std::string MenuValue(const std::map<std::string, std::string>& settings);

}  // namespace rAdmin
