#pragma once
// The console's database backups: the list of dump files, a backup now, a
// restore from one of them, their deletion, and the settings that also
// drive the automatic backups.
#include <cstdint>
#include <string>

#include "web/ZD/db_backup.h"
#include "web/rAdmin/console.h"

namespace rAdmin {

using ZD::kBackupFolder;

std::string BackupForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// bytes in mebibytes with three decimals, trailing zeros dropped:
// 13631 -> "0.013", 1572864 -> "1.5", 0 -> "0".
std::string MebibytesText(uint64_t bytes);

}  // namespace rAdmin
