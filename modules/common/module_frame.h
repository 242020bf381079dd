#pragma once
// The frame every module program stands on. A module program is
// bin/<Name>, started by the panel for one request and called over the
// module RPC as "<Name>.Action" with the request map. Its main is one line:
//
//   #include "modules/common/module_frame.h"
//   int main(int argc, char** argv) {
//     return modules::common::RunModule(argc, argv, "XunHuPay", xunhupay::Action);
//   }
//
// and its Action (const Args& -> reply text) follows the same steps in
// every module:
//   1. Configuration pages first: IsConfigPage(kind, action) ->
//      ConfigPage(kind, "<Name>", args, InstallationKey()).
//   2. Actions the panel's bridge sends (get_url, send, verifiedsubmit,
//      verifiedquery) only with the bridge's signature:
//      PaymentRequestSignMatches / ActionSignMatches, else InvalidSignReply.
//      Payment modules then take PaymentDefaults(args).
//   3. Settings from the panel: GetPayParameter / GetSMSParameter /
//      GetVerifiParameter with HostAddress{SelfAddress(), zerdak_domain};
//      an answer beginning "-1|" is the reply. Read members with JsonMember.
//   4. A payment module that receives a gateway's notification reads its
//      fields with GatewayFields, checks the gateway's own signature over
//      them, finds pmid and orderid with
//      ParseOrderReference, fetches its settings with GetModuleParameter and
//      reports the payment with Complete, giving the amount paid.
// Every failure is a reply text ("-1|" + message); nothing is written to
// disk; the addresses the module builds begin with Scheme(args).
// Link the program with modules::common (CMake).
#include "modules/common/config_page.h"
#include "modules/common/host_callbacks.h"
#include "modules/common/installation.h"
#include "modules/common/json_member.h"
#include "modules/common/module_main.h"
#include "modules/common/request_frame.h"
