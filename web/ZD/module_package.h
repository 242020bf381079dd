#pragma once
// Where a module lives on disk. A module of one of the four kinds is a
// package: its files in "static/modules/<kind>/<Name>/" (details.go, js/,
// public/) and its program "bin/<Name>" ("bin/<Name>.exe" on Windows), all
// relative to the working directory. Its settings record points at it with
// the location "/modules/<kind>/<Name>/mapi.go". The module pages, the
// record editor's delete, the market's install and the module endpoints all
// go by these names, so they are written down once, here.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ZD {

struct ModuleKind {
  std::string_view word;  // "payment", "product", "sms", "certification"
  int settingsType;       // the `type` of its sysconfig records
};

// payment 1, product 3, sms 4, certification 5.
const std::array<ModuleKind, 4>& ModuleKinds();
// The kind whose records have this settings type, or none (JS plug-ins,
// type 2, are no packages).
std::optional<ModuleKind> ModuleKindOfType(int settingsType);
// The kind of a kind word, or none.
std::optional<ModuleKind> ModuleKindOfWord(std::string_view word);

// True when name may become a path: one or more of A-Z a-z 0-9 and "_".
bool IsModuleName(std::string_view name);

// "static/modules/" + kind: the folder the kind's packages lie in.
std::string ModuleKindFolder(std::string_view kind);
// "static/modules/<kind>/<name>": one package's folder.
std::string ModulePackageFolder(std::string_view kind, std::string_view name);
// "bin/<name>" and "bin/<name>.exe": the program, as either system names it.
std::array<std::string, 2> ModuleProgramFiles(std::string_view name);
// "/modules/<kind>/<name>/mapi.go": the location a record of the module holds.
std::string ModuleLocation(std::string_view kind, std::string_view name);
// The paths an install of the package may write, as archive members see
// them: "bin/<name>", "bin/<name>.exe" and "static/modules/<kind>/<name>/".
std::vector<std::string> ModulePackagePaths(std::string_view kind, std::string_view name);

// The module name a record's location names: the location with every
// "/mapi.go" and every "/modules/<kind>/" removed. Empty for a location of
// a module served elsewhere ("http..."), and for anything that is no module
// name afterwards ("..", a slash left, other characters): such a record has
// no package here.
std::string ModuleNameOfLocation(std::string_view location);

}  // namespace ZD
