/*
 * Keeps one replaceable upgrade function under a mutex; running it with none set gives "".
 */
#include "zdbilling/schema_upgrade_hook.h"

#include <mutex>

namespace zdbilling {
namespace {

std::mutex g_mu;
SchemaUpgrade g_upgrade;

}  // namespace

void SetSchemaUpgrade(SchemaUpgrade upgrade) {
  std::lock_guard<std::mutex> lock(g_mu);
  g_upgrade = std::move(upgrade);
}

std::string RunSchemaUpgrade() {
  SchemaUpgrade upgrade;
  {
    // Copied out so that the upgrade runs without holding the lock.
    std::lock_guard<std::mutex> lock(g_mu);
    upgrade = g_upgrade;
  }
  return upgrade ? upgrade() : "";
}

}  // namespace zdbilling
