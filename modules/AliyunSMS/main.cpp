// The AliyunSMS module program: one request per process, served over the
// module RPC that the panel's module endpoint starts it for.
#include "modules/AliyunSMS/sms_action.h"
#include "modules/common/installation_key.h"
#include "tevra/module_server.h"

int main(int argc, char** argv) {
  tevra::SetAcceptFailuresFatal(true);
  tevra::Register("AliyunSMS", [](const tevra::StringMap& args, std::string& reply) {
    reply = aliyunsms::Action(args, modules::common::InstallationKey());
    return std::string();
  });
  tevra::Run(argc, argv);
  return 0;
}
