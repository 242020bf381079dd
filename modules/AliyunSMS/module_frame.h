#pragma once
// Stand-in for the shared module frame until modules/common offers it:
// the scheme, the settings callback, the value lookup and the
// configuration page.
#include <map>
#include <string>

namespace aliyunsms::frame {

void SetScheme(const std::string& zerdakSsl);
std::string ModuleUrl(const std::map<std::string, std::string>& args);
std::string GetSMSParameter(const std::string& K, const std::string& id, const std::string& moduleUrl,
                            const std::string& resellerMode, const std::string& resellerID, const std::string& domain);
std::string GetValue(const std::string& json, const std::string& key);
std::string ConfigPage(const std::string& kind, const std::string& name, const std::string& action);

}  // namespace aliyunsms::frame
