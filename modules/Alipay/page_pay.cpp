/*
 * Turns a filled client into either a payment address or a signing error, so a caller tests error
 * before it uses url.
 */
#include "modules/Alipay/page_pay.h"

namespace alipayweb {

PagePayAddress DoPay(const alipay::AlipayService& client) {
  alipay::Params p = client.CommonParameters("alipay.trade.page.pay", true);
  p["biz_content"] = alipay::BizContent({{"out_trade_no", client.outTradeNo()},
                                         {"product_code", "FAST_INSTANT_TRADE_PAY"},
                                         {"subject", client.orderName()},
                                         {"total_amount", alipay::TotalAmountText(client.totalFee())}});
  // GenSign covers p as it stands: biz_content has to be in it already, and sign is added only
  // afterwards.
  std::string sign = client.GenSign(p);
  if (sign.starts_with("-1|")) return {"", sign};
  p["sign"] = sign;
  return {client.SignedQueryAddress(p), ""};
}

}  // namespace alipayweb
