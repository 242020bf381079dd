#pragma once
// The upstream panel of resold products: the base address it is reached at
// (from a product module's agent_domain) and the module name a module path
// stands for. The bridge and the console's take-over of upstream products
// reach the same panel by the same rules.
#include <string>

namespace rModule {

// The address without its one trailing "/"; an address without a scheme is
// asked over https. The panel receives the reseller's API key, so a base
// that is not https (plain http only to a loopback address: tests, a local
// proxy) sets error to a "-1|" reply; so does an empty address.
std::string UpstreamBase(std::string domain, std::string& error);

// A product module's name from its endpoint path: every "/modules/product/"
// and every "/mapi.go" removed.
std::string ProductModuleName(std::string modulePath);

}  // namespace rModule
