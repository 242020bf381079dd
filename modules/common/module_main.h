#pragma once
// The main of a module program: registers the module's object under its
// name with the module RPC and serves.
#include <functional>
#include <string>

#include "modules/common/request_frame.h"

namespace modules::common {

// The module's work for one request: the reply text. Whatever it throws is
// answered as "-1|" + the message: a module reports every failure in its
// reply and never ends the call with an RPC error.
using ModuleAction = std::function<std::string(const Args& args)>;

// Registers name with action and serves until the process is told to exit.
// Returns the exit status for main.
int RunModule(int argc, char** argv, const std::string& name, ModuleAction action);

}  // namespace modules::common
