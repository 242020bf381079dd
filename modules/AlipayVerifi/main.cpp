// The Alipay face certification module program: one request per process.
#include "modules/AlipayVerifi/alipay_verifi.h"
#include "modules/common/module_frame.h"
#include "tevra/module_server.h"

int main(int argc, char** argv) {
  // A failed accept is announced as fatal, and the panel ends the module.
  tevra::SetAcceptFailuresFatal(true);
  return modules::common::RunModule(argc, argv, alipayverifi::kModuleName, alipayverifi::Action);
}
