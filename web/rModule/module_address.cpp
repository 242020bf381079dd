#include "web/rModule/module_address.h"

#include "web/ZD/app_conf.h"

namespace rModule {
namespace {

bool IsFullAddress(const std::string& path) { return path.rfind("http", 0) == 0; }

}  // namespace

std::string ModulePath(std::string_view module) {
  std::string path;
  for (char c : module) {
    if (c != '\\') path += c;
  }
  if (IsFullAddress(path)) return path;
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  if (path.find('.') == std::string::npos && path.back() != '/') path += '/';
  return path;
}

std::string ModuleAddress(std::string_view module, const baselib::http::Request& r) {
  std::string path = ModulePath(module);
  if (IsFullAddress(path)) return path;
  if (ZD::GetSSL() == "1") return "https://" + r.host.substr(0, r.host.find(':')) + path;
  return "http://" + r.host + path;
}

std::string ModulePostTarget(std::string_view module) {
  std::string path = ModulePath(module);
  return IsFullAddress(path) ? path : ZD::GetSelfURL() + path;
}

}  // namespace rModule
