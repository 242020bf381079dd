// The ZerdakVerifi certification module program: one request per process.
#include "modules/ZerdakVerifi/zerdak_verifi.h"
#include "modules/common/module_frame.h"
#include "tevra/module_server.h"

int main(int argc, char** argv) {
  // This module's hosts end it on a failed accept rather than let it retry.
  tevra::SetAcceptFailuresFatal(true);
  return modules::common::RunModule(argc, argv, "ZerdakVerifi", [](const modules::common::Args& args) {
    return zerdakverifi::Action(args, modules::common::InstallationKey());
  });
}
