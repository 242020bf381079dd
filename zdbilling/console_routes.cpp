#include "zdbilling/console_routes.h"

#include "zdbilling/client.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/rconsole.h"
#include "zdbilling/route_table.h"

namespace zdbilling {

void RegisterConsoleHandlers() {
  RegisterHandler(handler_names::kRConsolePage, RConsole_Page);
  RegisterHandler(handler_names::kClientForm, ClientForm);
}

}  // namespace zdbilling
