// /process, /process2 and the reseller API in the route table.
#include "web/rAgent/api_action.h"
#include "zdbilling/handler_registry.h"
#include "zdbilling/process.h"
#include "zdbilling/route_table.h"

namespace zdbilling {

void RegisterProcessHandlers() {
  RegisterHandler(handler_names::kPorcessPage, Porcess_Page);
  RegisterHandler(handler_names::kPorcessPage2, Porcess_Page2);
  RegisterHandler(handler_names::kApiAction, rAgent::ApiAction);
}

}  // namespace zdbilling
