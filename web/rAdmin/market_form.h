#pragma once
// The console's add-on market: the market's categories and lists handed to
// the console's script, and the install of an add-on (a theme, a JS
// plug-in or a module package) with the settings record that points at it.
#include <string>
#include <vector>

#include "web/rAdmin/console.h"

namespace rAdmin {

std::string marketForm(ResponseWriter& w, Request& r);

// True from an install's start of its script until the script has ended;
// another install is refused meanwhile.
bool AddonInstallRunning();

// What one add-on kind is (by the request value mtype).
struct AddonKind {
  std::string word;      // key in the update record; "" for an unknown kind
  int settingsType = 10; // sysconfig.type of its record
  std::string valueKey;  // "path" or "module"; "" for an unknown kind
};
AddonKind AddonKindOf(const std::string& mtype);

// A tag that may name the add-on's folder and program.
bool IsPlainAddonTag(const AddonKind& kind, const std::string& tag);

// Where the record points for tag: "templates/frontend/<tag>/",
// "/modules/payment/<tag>/mapi.go", ...; "" for an unknown kind.
std::string AddonLocation(const AddonKind& kind, const std::string& tag);

// The folders and files below the program folder that the add-on's archive
// may fill; empty for an unknown kind, whose archive may place nothing.
std::vector<std::string> AddonFolders(const AddonKind& kind, const std::string& tag);

}  // namespace rAdmin
