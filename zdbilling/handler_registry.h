#pragma once
// The one place where the handlers of the route table are registered by
// name ("IndexPage", "Porcess_Page", "ModulePaymentPage", ...). The route
// table is built with every route; a route whose handler has not been
// registered answers "404 page not found".
#include <string>

#include "zdbilling/http_server.h"

namespace zdbilling {

// Registers (or replaces) the handler of a name. Safe at any time, also
// while serving.
void RegisterHandler(const std::string& name, Handler handler);
// Removes a name's handler (tests use it to restore the empty table).
void UnregisterHandler(const std::string& name);
// The handler of a name, or an empty function.
Handler FindHandler(const std::string& name);
// A handler that runs whatever is registered under name when called.
Handler NamedHandler(const std::string& name);

// Registers (or replaces, or with an empty function removes) the answer
// from memory of a name: tried on the I/O thread before the handler.
void RegisterMemoryAnswer(const std::string& name, MemoryAnswer answer);
// Tries whatever answer from memory is registered under name (false when none).
MemoryAnswer NamedMemoryAnswer(const std::string& name);

}  // namespace zdbilling
