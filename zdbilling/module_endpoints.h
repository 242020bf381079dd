#pragma once
// The module endpoints /modules/<kind>/{moduleName}/mapi.go: each request
// builds the module request map, starts bin/<moduleName> for this one
// request, calls <moduleName>.Action with the map, writes the reply and
// stops the program. Payment endpoints are public (gateways post there);
// product, SMS and certification endpoints answer trusted callers only.
#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace zdbilling {

void ModuleProductPage(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void ModulePaymentPage(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void ModuleSmsPage(baselib::http::ResponseWriter& w, baselib::http::Request& r);
void ModuleRealnamePage(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// Registers the four under their route names.
void RegisterModuleEndpoints();

// The texts of the endpoints' own refusals.
inline constexpr const char* kModuleMissingText = "-1|Module does not exist";
inline constexpr const char* kModuleReadErrorText = "-1|Module read error：";
inline constexpr const char* kModuleBusyText =
    "-1|Module busy: too many module programs are running, please try again shortly";
inline constexpr const char* kUntrustedCallerText = "-1|Forbidden: this caller may not call module endpoints";

}  // namespace zdbilling
