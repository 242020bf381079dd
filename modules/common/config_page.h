#pragma once
// The configuration pages of a module: the administration's (and a
// reseller's) settings form of the module is a script that the module hands
// out from static/modules/<kind>/<Name>/js/<action>.js, once the bridge's
// signature checks.
#include <string>

#include "modules/common/request_frame.h"

namespace modules::common {

enum class ModuleKind { Payment, Sms, Certification };

// True when action names a configuration page of the kind
// ("admin_payment_config", "reseller_payment_config", "admin_sms_config",
// ..., "reseller_certification_config").
bool IsConfigPage(ModuleKind kind, const std::string& action);

// The script of the configuration page, or "-1|Script file not found" when
// it cannot be read; "" for an empty action. The action names a file below
// the module's js folder and nowhere else.
std::string Module_OpenFile(ModuleKind kind, const std::string& name, const std::string& action);

// A product module's configuration page: the script
// static/modules/product/<name>/js/<action>.js, or "-1|Script file not
// found!". The caller has checked the bridge's product signature.
std::string ProductConfigPage(const std::string& name, const std::string& action);

// The reply to a configuration page: the script when the request's sign is
// MD5(action + subaction + K + id) (id: pmid as received, smsid as
// received, or rnid after its default "0"), "-1|Script file not found!"
// when there is no script, else the invalid-sign reply.
std::string ConfigPage(ModuleKind kind, const std::string& name, const Args& args, const std::string& key);

}  // namespace modules::common
