// The demo product module program: one request per process, served over
// the module RPC that the panel's module endpoint starts it for.
#include "modules/DemoProduct/demo_actions.h"
#include "modules/common/installation_key.h"
#include "tevra/module_server.h"

int main(int argc, char** argv) {
  tevra::Register("DemoProduct", [](const tevra::StringMap& args, std::string& reply) {
    reply = demo::Answer(args, modules::common::InstallationKey());
    return std::string();
  });
  tevra::Run(argc, argv);
  return 0;
}
