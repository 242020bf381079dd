#pragma once
// The route table of the program, built once from the start-up values
// before serving. Handlers of the site, the console, the client area,
// /process, the reseller API and the module endpoints are looked up by name
// in the handler registry (RegisterHandler); static files and theme assets
// are served here.
#include <cstddef>
#include <string>

#include "zdbilling/router.h"

namespace zdbilling {

// The host names and console path the table binds (normalised by start-up).
struct RouteHosts {
  std::string mainHost;
  std::string secondHost;
  std::string redirectHost;
  std::string secondRedirectHost;
  std::string consolePath = "rConsole";
};

// Body limits by kind of route; methods without a body get `small`.
struct BodyLimits {
  size_t small = 16 * 1024;
  size_t form = 256 * 1024;            // site pages, /client, /process, the reseller API
  size_t upload = 1126400;             // the image upload (1.1 MB: 1,024,000 bytes of image and the form)
  size_t moduleEndpoint = 1024 * 1024; // gateway notifications and bridge calls
  size_t console = 8 * 1024 * 1024;    // settings, module settings and theme files (administrators only; others: form)
};

// Registration names of the handlers that other parts of the program provide.
namespace handler_names {
inline constexpr const char* kApiAction = "ApiAction";
inline constexpr const char* kIndex301 = "Index301";
inline constexpr const char* kIndex303 = "Index303";
inline constexpr const char* kIndex304 = "Index304";
inline constexpr const char* kIndex305 = "Index305";
inline constexpr const char* kIndex306 = "Index306";
inline constexpr const char* kRobotsTXT = "RobotsTXT";
inline constexpr const char* kXMLFunc = "XMLFunc";
inline constexpr const char* kICOFunc = "ICOFunc";
inline constexpr const char* kIndexPage = "IndexPage";
inline constexpr const char* kRConsolePage = "RConsole_Page";
inline constexpr const char* kClientForm = "ClientForm";
inline constexpr const char* kPorcessPage = "Porcess_Page";
inline constexpr const char* kPorcessPage2 = "Porcess_Page2";
inline constexpr const char* kModuleProductPage = "ModuleProductPage";
inline constexpr const char* kModulePaymentPage = "ModulePaymentPage";
inline constexpr const char* kModuleSmsPage = "ModuleSmsPage";
inline constexpr const char* kModuleRealnamePage = "ModuleRealnamePage";
}  // namespace handler_names

// The text a theme template requested as a file gets instead of the file.
inline constexpr const char* kTemplateProtectionText = "Template engine protection, [zerdak]";

Router BuildRouteTable(const RouteHosts& hosts, const BodyLimits& limits = {});

}  // namespace zdbilling
