#pragma once
// What the demo product module answers to each action of the panel.
#include <map>
#include <string>

namespace demo {

using Args = std::map<std::string, std::string>;

// The reply text to one request of the panel's module bridge. key is the
// installation key the bridge's signature is checked with.
std::string Answer(const Args& args, const std::string& key);

}  // namespace demo
