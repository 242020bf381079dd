/*
 * Maps module kinds and names to paths and locations, and a location back to its name, by string
 * work alone; the disk is never touched. The path builders join whatever they are given, so a name
 * from outside must pass IsModuleName first.
 */
#include "web/ZD/module_package.h"

#include "baselib/common/text_replace.h"

namespace ZD {
namespace {

constexpr std::array<ModuleKind, 4> kKinds{{
    {"payment", 1},
    {"product", 3},
    {"sms", 4},
    {"certification", 5},
}};

}  // namespace

const std::array<ModuleKind, 4>& ModuleKinds() { return kKinds; }

std::optional<ModuleKind> ModuleKindOfType(int settingsType) {
  for (const auto& k : kKinds) {
    if (k.settingsType == settingsType) return k;
  }
  return std::nullopt;
}

std::optional<ModuleKind> ModuleKindOfWord(std::string_view word) {
  for (const auto& k : kKinds) {
    if (k.word == word) return k;
  }
  return std::nullopt;
}

// Plain ASCII ranges keep the answer independent of the locale. With no dot or slash admitted, a
// name cannot climb out of its folder.
bool IsModuleName(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string ModuleKindFolder(std::string_view kind) { return "static/modules/" + std::string(kind); }

std::string ModulePackageFolder(std::string_view kind, std::string_view name) {
  return ModuleKindFolder(kind) + "/" + std::string(name);
}

std::array<std::string, 2> ModuleProgramFiles(std::string_view name) {
  const std::string program = "bin/" + std::string(name);
  return {program, program + ".exe"};
}

std::string ModuleLocation(std::string_view kind, std::string_view name) {
  return "/modules/" + std::string(kind) + "/" + std::string(name) + "/mapi.go";
}

std::vector<std::string> ModulePackagePaths(std::string_view kind, std::string_view name) {
  auto programs = ModuleProgramFiles(name);
  return {programs[0], programs[1], ModulePackageFolder(kind, name) + "/"};
}

std::string ModuleNameOfLocation(std::string_view location) {
  if (location.starts_with("http")) return "";
  std::string name(location);
  // These folders repeat the words of kKinds by hand; a kind missing here would leave slashes
  // behind and yield "". "/modules/sms/Foo/mapi.go" becomes "/modules/sms/Foo", then "Foo".
  for (std::string_view part :
       {"/mapi.go", "/modules/product/", "/modules/payment/", "/modules/sms/", "/modules/certification/"}) {
    name = baselib::common::ReplaceAll(name, part, "");
  }
  return IsModuleName(name) ? name : "";
}

}  // namespace ZD
