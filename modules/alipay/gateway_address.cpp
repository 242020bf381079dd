/*
 * Looks up the gateway's address in the configuration under the working directory and falls back
 * to the default. GatewayAddress keeps the first result for the whole process, so an edited
 * setting takes effect only in a new one.
 */
#include "modules/alipay/gateway_address.h"

#include <unistd.h>

#include "baselib/common/log.h"
#include "baselib/zd/ini_file.h"
#include "modules/common/installation_key.h"

namespace alipay {

std::string GatewayAddressFor(const std::string& workDir) {
  baselib::zd::IniFile ini;
  ini.Load(modules::common::AppConfPathFor(workDir));  // a missing file is reported with the key
  std::string address = ini.Get("listen", "AlipayGateway");
  // An unset address is normal and passes silently; only a malformed one is logged.
  if (address.empty()) return kDefaultGateway;
  if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
    baselib::common::Log("AlipayGateway is not an http(s) address; using ", kDefaultGateway);
    return kDefaultGateway;
  }
  return address;
}

const std::string& GatewayAddress() {
  static const std::string address = [] {
    char buf[4096];
    return std::string(::getcwd(buf, sizeof buf) ? GatewayAddressFor(buf) : kDefaultGateway);
  }();
  return address;
}

}  // namespace alipay
