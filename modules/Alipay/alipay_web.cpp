/*
 * Answers requests for the web payment by testing their members in a fixed order, where the first
 * match gives the reply. A top-up is prepared, turned into a signed address by DoPay and returned
 * behind "0|", while a posted notification goes to BookNotification with a description of the
 * payer and amount. Nothing is kept here between requests.
 */
#include "modules/Alipay/alipay_web.h"

#include "modules/Alipay/page_pay.h"
#include "modules/alipay_openapi/payment_steps.h"

namespace alipayweb {

using modules::common::Args;
using modules::common::Get;

namespace {

std::string GetUrl(const Args& args) {
  alipay::TopUp t = alipay::PrepareTopUp(args, kModuleName, "支付宝即时到账[", true);
  // A non-empty reply is already the final answer; the client is used only when it is empty.
  if (!t.reply.empty()) return t.reply;
  PagePayAddress address = DoPay(t.client);
  if (!address.error.empty()) return address.error;
  // The panel's order number, not the reference: the client area polls by it.
  return "0|" + t.ids.orderid + "|" + address.url;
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
  const std::string method = Get(args, "zerdak_method");
  if (method == "post") {
    // A post without out_trade_no names no order to book, so it ends here with an empty reply.
    if (Get(args, "out_trade_no").empty()) return "";
    // The values as the gateway sent them, still form-encoded.
    std::string payer = Get(args, "buyer_logon_id");
    if (payer.empty()) payer = Get(args, "buyer_id");
    return alipay::BookNotification(args, "支付宝即时到账[" + payer + "]充值(" + Get(args, "total_amount") +
                                              "],交易号:" + Get(args, "trade_no"));
  }
  if (method == "get") return kClosePage;
  return "";
}

}  // namespace alipayweb
