#include "zdbilling/console_routes.h"

#include "web/ZD/entry_points.h"
#include "web/rAdmin/action.h"
#include "zdbilling/client.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/rconsole.h"
#include "zdbilling/route_table.h"

namespace zdbilling {

void RegisterConsoleHandlers() {
  RegisterHandler(handler_names::kRConsolePage, RConsole_Page);
  RegisterHandler(handler_names::kClientForm, ClientForm);
  // The administration words reach their pages only through its checks.
  ZD::entry::rAdmin_Action.Set(rAdmin::Action);
}

}  // namespace zdbilling
