// The AliyunSMS module program: one request per process, served over the
// module RPC that the panel's module endpoint starts it for.
#include "modules/AliyunSMS/sms_action.h"
#include "modules/common/module_frame.h"
#include "tevra/module_server.h"

int main(int argc, char** argv) {
  // This module's hosts end it on a failed accept rather than let it retry.
  tevra::SetAcceptFailuresFatal(true);
  return modules::common::RunModule(argc, argv, "AliyunSMS", [](const modules::common::Args& args) {
    return aliyunsms::Action(args, modules::common::InstallationKey());
  });
}
