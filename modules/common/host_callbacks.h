#pragma once
// The calls a module program makes back into the panel (/process?c=modules):
// fetching its settings (get_parameter, get_module_parameter) and reporting
// a paid order (complete). Each is one signed form POST, without retry,
// that waits at most the given number of seconds.
//
// The POST goes to the panel's own listener read from the installation's
// conf/app.conf (SelfAddress), never to an address taken from the request,
// with the site's host name (the request's zerdak_domain) as its Host: the
// panel checks the settings signature over the module's address under that
// name.
#include <map>
#include <string>

#include "baselib/network/http_client.h"

namespace modules::common {

// Where a callback goes: the panel's listener and the site's host name.
struct HostAddress {
  std::string selfUrl;  // "http://127.0.0.1:8080", no trailing "/"
  std::string domain;   // zerdak_domain of the request
};

// A form POST with the values escaped, Accept "*/*" and User-Agent
// "Zerdak Platform/1.0"; it gives up after timeoutSeconds. hostHeader, when
// not empty, is sent as the Host.
baselib::network::HttpResult ModulePostData(const std::string& url, const std::map<std::string, std::string>& form,
                                            int timeoutSeconds, const std::string& hostHeader = "");

// get_parameter: the module's settings (the compact JSON the administrator
// saved), or the panel's refusal ("-1|Invalid sign|S1", "-1|Module not
// found") unchanged, or "-1|get_parameter Error:" + the failure. moduleUrl
// is the module's own address (scheme + zerdak_domain + zerdak_requesturi);
// the sign is MD5(id + K + the address up to its last "/").
//   GetPayParameter     payment modules: type "payment", pmid, 10 s
//   GetSMSParameter     the SMS module: type "sms", smsid, 5 s
//   GetVerifiParameter  certification modules: type "realname", rnid, 10 s
std::string GetPayParameter(const std::string& key, const std::string& pmid, const std::string& moduleUrl,
                            const std::string& resellerMode, const std::string& resellerID, const HostAddress& host);
std::string GetSMSParameter(const std::string& key, const std::string& smsid, const std::string& moduleUrl,
                            const std::string& resellerMode, const std::string& resellerID, const HostAddress& host);
std::string GetVerifiParameter(const std::string& key, const std::string& rnid, const std::string& moduleUrl,
                               const std::string& resellerMode, const std::string& resellerID,
                               const HostAddress& host);

// get_module_parameter: a payment module's settings while it books a
// notification, signed MD5(pmid + orderid + K); transport failures come
// back as "-1|get_module_parameter Error:" + text, refusals unchanged.
std::string GetModuleParameter(const std::string& key, const std::string& pmid, const std::string& orderid,
                               const HostAddress& host);

// complete: reports the order as paid, signed MD5(orderid + pmid + K).
// amount is what the gateway says was paid: the panel books only when it
// equals the pending order's amount. The panel answers "0|..." when the
// order is booked (a module looks only at the first character), "-1|..."
// when it refuses; a transport failure is reported in the result's error.
struct CompleteNotice {
  std::string pmid, orderid, resellerMode = "0", resellerID = "0";
  std::string description;  // the module's account of the payment
  std::string amount;       // the paid amount as the gateway reported it
};
baselib::network::HttpResult Complete(const std::string& key, const CompleteNotice& notice, const HostAddress& host);

}  // namespace modules::common
