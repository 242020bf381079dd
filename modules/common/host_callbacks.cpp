#include "modules/common/host_callbacks.h"

#include "baselib/encryption/encryption.h"

namespace modules::common {
namespace {

using baselib::encryption::Md5_default;
using Form = std::map<std::string, std::string>;

std::string CallbackUrl(const HostAddress& host) { return host.selfUrl + "/process?c=modules"; }

baselib::network::HttpResult Post(const HostAddress& host, const Form& form, int seconds) {
  return ModulePostData(CallbackUrl(host), form, seconds, host.domain);
}

std::string GetParameter(const char* type, const char* idName, int seconds, const std::string& key,
                         const std::string& id, const std::string& moduleUrl, const std::string& resellerMode,
                         const std::string& resellerID, const HostAddress& host) {
  const std::string base = moduleUrl.substr(0, moduleUrl.rfind('/') + 1);  // "" for an empty address
  Form form = {{"apiDomain", ""},
               {"action", "get_parameter"},
               {"type", type},
               {"resellerMode", resellerMode},
               {"resellerID", resellerID},
               {idName, id},
               {"sign", Md5_default(id + key + base)}};
  auto res = Post(host, form, seconds);
  if (!res.error.empty()) return "-1|get_parameter Error:" + res.error;
  return res.body;
}

}  // namespace

baselib::network::HttpResult ModulePostData(const std::string& url, const Form& form, int timeoutSeconds,
                                            const std::string& hostHeader) {
  return baselib::network::ModulePostData(url, form, timeoutSeconds, hostHeader);
}

std::string GetPayParameter(const std::string& key, const std::string& pmid, const std::string& moduleUrl,
                            const std::string& resellerMode, const std::string& resellerID, const HostAddress& host) {
  return GetParameter("payment", "pmid", 10, key, pmid, moduleUrl, resellerMode, resellerID, host);
}

std::string GetSMSParameter(const std::string& key, const std::string& smsid, const std::string& moduleUrl,
                            const std::string& resellerMode, const std::string& resellerID, const HostAddress& host) {
  return GetParameter("sms", "smsid", 5, key, smsid, moduleUrl, resellerMode, resellerID, host);
}

std::string GetVerifiParameter(const std::string& key, const std::string& rnid, const std::string& moduleUrl,
                               const std::string& resellerMode, const std::string& resellerID,
                               const HostAddress& host) {
  return GetParameter("realname", "rnid", 10, key, rnid, moduleUrl, resellerMode, resellerID, host);
}

std::string GetModuleParameter(const std::string& key, const std::string& pmid, const std::string& orderid,
                               const HostAddress& host) {
  Form form = {{"orderid", orderid},
               {"action", "get_module_parameter"},
               {"type", "payment"},
               {"pmid", pmid},
               {"sign", Md5_default(pmid + orderid + key)}};
  auto res = Post(host, form, 5);
  if (!res.error.empty()) return "-1|get_module_parameter Error:" + res.error;
  return res.body;
}

baselib::network::HttpResult Complete(const std::string& key, const CompleteNotice& n, const HostAddress& host) {
  Form form = {{"apiDomain", ""},
               {"action", "complete"},
               {"type", "payment"},
               {"pmid", n.pmid},
               {"orderid", n.orderid},
               {"resellerMode", n.resellerMode},
               {"resellerID", n.resellerID},
               {"description", n.description},
               {"amount", n.amount},
               {"sign", Md5_default(n.orderid + n.pmid + key)}};
  return Post(host, form, 10);
}

}  // namespace modules::common
