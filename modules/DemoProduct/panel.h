#pragma once
// The demo module's control panel: the markup and script the client area's
// service page shows for one instance, with the upgrade the product offers.
#include <map>
#include <string>

#include "modules/DemoProduct/instance_store.h"

namespace demo {

using Args = std::map<std::string, std::string>;

// The panel of instance id for the view_service request args.
std::string Panel(const Args& args, long long id, const Instance& instance);

}  // namespace demo
