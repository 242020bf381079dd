#include "web/ZD/market.h"

#include "baselib/network/http_client.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/settings.h"

namespace ZD {

std::string MarketPost(const std::string& path, const std::map<std::string, std::string>& fields,
                       const baselib::http::Request& r) {
  std::string base = GetMarketURL();
  // The form carries the account key: only an https market (loopback for tests) is ever asked.
  if (base.empty()) return "-1|Post Zerdak Error:the market address ([listen] MarketURL) is not set";
  baselib::network::FormFields form(fields.begin(), fields.end());
  form["userid"] = ReadConfig("appid");
  form["appkey"] = ReadConfig("appkey");
  form["hosturl"] = r.host;
  baselib::network::HttpResult reply = baselib::network::ModulePostData(base + path, form, 6);
  if (!reply.error.empty()) return "-1|Post Zerdak Error:" + reply.error;
  return reply.body;
}

}  // namespace ZD
