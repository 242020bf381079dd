#include "modules/alipay_openapi/notification.h"

#include "baselib/http/url_encoding.h"

namespace alipay {

bool IsPaidTradeStatus(std::string_view status) { return status == "TRADE_SUCCESS" || status == "TRADE_FINISHED"; }

Params NotificationForCheck(const std::map<std::string, std::string>& request) {
  Params out;
  for (const auto& [name, value] : request) {
    if (name.starts_with("zerdak_")) continue;
    if (value.empty()) {
      out[name] = "";
      continue;
    }
    auto decoded = baselib::http::PercentDecode(value, true);
    out[name] = decoded ? *decoded : "";
  }
  return out;
}

}  // namespace alipay
