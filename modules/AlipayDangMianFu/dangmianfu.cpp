/*
 * Routes a request by action, then gaction, then the request method, and the first match gives the
 * reply. For a top-up, PrepareTopUp fills a client, DoPay posts the pre-order and PrecreateReply
 * turns the outcome into the reply text with the prepared reference. Notifications skip that path
 * and go to BookNotification.
 */
#include "modules/AlipayDangMianFu/dangmianfu.h"

#include "modules/AlipayDangMianFu/precreate.h"
#include "modules/alipay_openapi/payment_steps.h"

namespace dangmianfu {

using modules::common::Args;
using modules::common::Get;

namespace {

std::string GetUrl(const Args& args) {
  alipay::TopUp t = alipay::PrepareTopUp(args, kModuleName, "支付宝当面付[", false);
  if (!t.reply.empty()) return t.reply;
  return PrecreateReply(DoPay(t.client), t.reference);
}

}  // namespace

std::string Action(const Args& args) {
  const std::string action = Get(args, "action");
  if (action == "get_url") return GetUrl(args);
  if (modules::common::IsConfigPage(modules::common::ModuleKind::Payment, action)) {
    return modules::common::ConfigPage(modules::common::ModuleKind::Payment, kModuleName, args,
                                       modules::common::InstallationKey());
  }
  if (Get(args, "gaction") == "showpaytype") return "";
  // Both conditions are needed: a post that names no order falls through to the empty reply, as a
  // returning browser's get does.
  if (Get(args, "zerdak_method") == "post" && !Get(args, "out_trade_no").empty()) {
    // The values as the gateway sent them, still form-encoded.
    return alipay::BookNotification(args, "支付宝扫码[" + Get(args, "buyer_logon_id") + "]充值(" +
                                              Get(args, "total_amount") + "],交易号:" + Get(args, "trade_no"));
  }
  return "";
}

}  // namespace dangmianfu
