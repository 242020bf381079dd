#pragma once
// The program's own update: the daily question to the market whether newer
// versions of the program, themes, plug-ins and modules exist (kept in the
// update record, the config of setting sys_check_update), the download and
// start of a program upgrade, and dismissing the program's update notice.
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "web/ZD/program_version.h"

namespace rAdmin {

using ZD::kBuildMark;
inline constexpr const char* kVersion = ZD::kProgramVersion;

// The update record as stored ("" when there is no row).
std::string UpdateRecord();

// The update record with the market's newest version of kind ("zdbilling",
// "ftheme", "module_payment", ...) counted as seen: local_<kind> becomes
// <kind> ("" when the market named none). "" when the stored record is no
// object of texts, which is then left alone.
std::string UpdateRecordAcknowledging(const std::string& kind);
// Stores that record; a failure is logged, the notice then stays.
void AcknowledgeUpdate(const std::string& kind);

// Asks the market once a day per browser (cookie updateChecked) and merges
// its answer into the update record; a failed or odd answer changes nothing
// and is asked again on the next view.
void DailyUpdateCheck(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// at=download_upgrade: fetches the newest program package named by the
// market, checks it and starts the upgrade. Writes "0" (started, or
// nothing to do) or "-1|" and the reason.
void DownloadUpgrade(baselib::http::ResponseWriter& w, baselib::http::Request& r);

// at=clear_update_tips: the installed program counts as acknowledged up to
// the market's newest version. Writes "0".
void ClearUpdateTips(baselib::http::ResponseWriter& w);

// Where the upgrade unpacks: the program's own folder (ending in "/").
// Tests point it at their working directory; "" restores the default.
void SetProgramFolderForTests(const std::string& folder);
// That folder, or "" with error set.
std::string ProgramFolder(std::string& error);

}  // namespace rAdmin
