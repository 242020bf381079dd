// The demo product module program: one request per process, served over
// the module RPC that the panel's module endpoint starts it for.
#include "modules/DemoProduct/demo_actions.h"
#include "modules/common/module_frame.h"

int main(int argc, char** argv) {
  return modules::common::RunModule(argc, argv, "DemoProduct", [](const modules::common::Args& args) {
    return demo::Answer(args, modules::common::InstallationKey());
  });
}
