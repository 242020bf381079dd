#pragma once
// The steps the five kinds of the bridge share: ids, the module record, the
// module's URL, the signing key, the reply cache and the POST.
#include <string>
#include <string_view>

#include "baselib/network/http_client.h"
#include "web/rModule/action.h"

namespace rModule {

// The id text when it is non-empty and a number (sign, digits, one point),
// else "0".
std::string NumericId(std::string_view text);
// The same after the input sanitiser (the product kinds' ids).
std::string SanitisedId(std::string_view text);

struct ModuleRecord {
  bool found = false;  // exactly one row
  std::string value;
  std::string config;
  std::string status;
  std::string error;  // a database error
};
// The sysconfig row id of the given type.
ModuleRecord ReadModuleRecord(const std::string& id, int type);

// Where the map is posted. A module path goes to this server's own listener
// (GetSelfURL) with the configured main host as Host; a module record that
// names a full URL is used as it stands.
struct ModuleTarget {
  std::string path;  // the module path with "/" in front ("" for a full URL)
  std::string url;
  std::string hostHeader;
};
ModuleTarget ModuleUrl(const std::string& recordValue);

// The record's encryption_key, else the installation key.
std::string SigningKey(const std::string& recordValue);

// Removes every "zerdak_" key: those belong to the module endpoint, and a
// caller's map may hold a client's form fields.
void DropEndpointKeys(ModuleMap& map);

// "is_module_" + id + "_" + action + "_" + subaction, or "" when replies of
// this action may never be reused (actions that send, pay or change a
// service or a record).
std::string ReplyCacheKey(const std::string& kind, const std::string& id, const std::string& action,
                          const std::string& subaction);

baselib::network::HttpResult ModulePostData(const std::string& url, const ModuleMap& map, int timeoutSeconds,
                                            std::string_view hostHeader = {});

// The reply text of an answer other than 200: the body of such an answer
// is the server's own refusal (a full pool, a body too large, a failure),
// never a module's reply.
std::string NotAModuleReplyText(long status);

// Posts (waiting at most [listen] ModulePostSeconds) and turns the answer
// into the reply text: transport errors, answers other than 200 and
// "Error:" replies become "-1|..."; a "Cache:" reply is stored under
// cacheKey (when not "") and returned without its prefix.
std::string PostAndReply(const std::string& url, const std::string& hostHeader, const ModuleMap& map,
                         const std::string& cacheKey);

// The value of key in map, "" when absent.
std::string Get(const ModuleMap& map, const std::string& key);

}  // namespace rModule
