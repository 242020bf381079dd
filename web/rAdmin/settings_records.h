#pragma once
// The settings record editor: every type of sysconfig record (modules,
// plug-ins, menus, templates, feature settings, themes) is saved,
// re-ordered, switched and deleted here.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// POST with any other at: writes "0|" + the record's id or "-1|" + why.
std::string SaveSettingsRecord(ResponseWriter& w, Request& r);
// POST at=sort: every body field sort<id> sets that record's sort.
std::string SaveSettingsSorts(ResponseWriter& w, Request& r);
// at=savestatus: sets one record's status.
std::string SaveSettingsStatus(ResponseWriter& w, Request& r);
// at=del: deletes one record, and the files of a module or theme that no
// other record uses any more.
std::string DeleteSettingsRecord(ResponseWriter& w, Request& r);
// at=clear_cache: clears the cache groups of one settings type.
std::string ClearSettingsCache(ResponseWriter& w, Request& r);

}  // namespace rAdmin
