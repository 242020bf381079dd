#pragma once
// Registers the console URL and /client handlers in the handler registry.

namespace zdbilling {

void RegisterConsoleHandlers();

}  // namespace zdbilling
