#pragma once
// A product module's refusal shown in an element of a client page.
#include <string>

namespace rUser {

// The script that writes the message of reply (without its leading "-1|",
// every apostrophe made a backtick) in red into the element elementId. The
// message is the module's text: it is shown as text, never run as markup.
std::string ModuleErrorSnippet(const std::string& elementId, const std::string& reply);

}  // namespace rUser
