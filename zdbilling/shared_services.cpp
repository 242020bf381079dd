#include "zdbilling/shared_services.h"

#include "baselib/common/log.h"
#include "baselib/encryption/encryption.h"
#include "baselib/network/http_settings.h"
#include "baselib/network/remote_ip.h"
#include "baselib/session/sessionclass.h"
#include "web/ZD/api_key.h"
#include "web/ZD/app_conf.h"
#include "web/ZD/schema_migration.h"
#include "web/ZD/task_indexes.h"
#include "zdbilling/schema_upgrade_hook.h"

namespace zdbilling {

void SetUpSharedServices() {
  baselib::network::InitHttpClient();
  baselib::network::SetReplyMaxBytes(static_cast<int64_t>(ZD::GetMaxReplyBytes()));
  // Digests and cookie keys depend on these: set them before anything is hashed.
  baselib::encryption::SetSecrets({ZD::GetPasswordSalt(), ZD::GetKeySalt()});
  std::string skipped = baselib::network::SetTrustedProxies(ZD::GetTrustedProxies());
  if (!skipped.empty()) baselib::common::Log("TrustedProxies: entries skipped (not an address or range): ", skipped);
  baselib::session::sessionclass::SetSecureCookie(ZD::GetSSL() == "1");
  baselib::session::sessionclass::StartCollector();
  // Start-up brings the database to the current structure through this hook;
  // API keys that an older version kept whole are then stored as digests,
  // and the tasks' indexes and the long ticket notes are added where an older
  // version lacks them.
  SetSchemaUpgrade([] {
    std::string err = ZD::UpgradeSqlStruct();
    if (err.empty()) err = ZD::HashStoredApiKeys();
    if (err.empty()) err = ZD::AddTaskIndexes();
    return err.empty() ? ZD::WidenTicketNotes() : err;
  });
}

}  // namespace zdbilling
