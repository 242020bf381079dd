#include "web/ZD/schema_migration.h"

#include <mutex>
#include <utility>

#include "baselib/common/patterns.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/schema_migration_steps.h"
#include "web/ZD/settings.h"
#include "web/ZD/value_cache.h"

namespace ZD {
namespace {

using baselib::mysql::ExecuteSql;
using baselib::mysql::SingleValue;
using baselib::mysql::SingleValue2;

std::mutex g_hookMu;
MigrationStepHook g_hook;
// One run at a time: at start-up and from the console, where two
// administrators may ask at once.
std::mutex g_runMu;
// The step running now and how many writes it has made (under g_runMu).
int g_step = 0;
int g_writes = 0;

std::string RunHook(int step, int write) {
  std::lock_guard lock(g_hookMu);
  return g_hook ? g_hook(step, write) : "";
}

struct Step {
  int number;
  std::string (*run)();
};

// In order. Every step checks for itself what of its change is present.
constexpr Step kSteps[] = {
    {1, migration::AddServicesSsname},
    {2, migration::RebuildDefaultModuleConfigs},
    {3, migration::AddServicesAsid},
    {4, migration::AddProductModuleColumns},
    {5, migration::FillProductModuleNames},
    {6, migration::AddUsersCertifiStatus},
    {7, migration::CreateUserCertifi},
    {8, migration::AddServicesSsip},
    {9, migration::AddServicesSsips},
    {10, migration::AddServicesSsos},
    {11, migration::CopyServiceAddresses},
    {12, migration::PointRealnameMenuToModules},
    {13, migration::AddHistoryMenu},
    {14, migration::SplitFinanceMenu},
    {15, migration::CreateNewType},
    {16, migration::CreateDelLogs},
    {17, migration::AddDelLogsPid},
    {19, migration::SplitThemePaths},
    {20, migration::MoveBackendThemes},
    {21, migration::CreateGiftCard},
    {22, migration::AddVcodeSessionTimeout},
    {23, migration::AddLoginErrorLimits},
    {24, migration::CreateCheckLogin},
    {25, migration::AddProductsPtid},
    {26, migration::RecountUserServices},
    {27, migration::WidenTicketNotes},
};

}  // namespace

namespace migration {

std::string Write(std::string_view sql, const baselib::mysql::Params& params) {
  if (std::string err = RunHook(g_step, ++g_writes); !err.empty()) return err;
  return ExecuteSql(sql, params);
}

std::string WriteTransaction(const std::function<std::string(baselib::mysql::Tx&)>& body) {
  if (std::string err = RunHook(g_step, ++g_writes); !err.empty()) return err;
  return baselib::mysql::WithTransaction(body);
}

}  // namespace migration

std::string WidenTicketNotes() { return migration::WidenTicketNotes(); }

void SetMigrationStepHook(MigrationStepHook hook) {
  std::lock_guard lock(g_hookMu);
  g_hook = std::move(hook);
}

namespace {

// The installation's check and its version row (added when missing).
// current is true when the row holds this program's version.
std::string CheckVersionRow(bool& current) {
  current = false;
  auto site = SingleValue2("SELECT id FROM sysconfig WHERE ename = 'site_name'");
  if (!site.error.empty() || site.value.empty()) return "数据库结构升级错误，可能非Zerdak财务的对应数据库！";

  std::string versionId = SingleValue("SELECT id FROM sysconfig WHERE type = 0 AND ename = 'sys_check_sql'");
  if (!baselib::common::IsNum(versionId)) {
    // An install from before the version row: it gets the row, and the steps
    // (each guarded by its probe) bring it up to date.
    return ExecuteSql(
        "INSERT INTO sysconfig (name, ename, value, remark, type, config) VALUES ('', 'sys_check_sql', '', '', 0, '')");
  }
  auto version = SingleValue2("SELECT value FROM sysconfig WHERE id = ?", {versionId});
  if (!version.error.empty()) return version.error;
  // Any other value, the empty one included (a row inserted by an attempt
  // that failed), runs the steps.
  current = version.value == kSchemaVersion;
  return "";
}

SchemaUpdateResult RunSteps() {
  for (const Step& step : kSteps) {
    g_step = step.number;
    g_writes = 0;
    std::string err = RunHook(step.number, 0);
    if (err.empty()) err = step.run();
    if (!err.empty()) return {err, step.number};
  }

  // Written last: until here a failure leaves the old version, and the next
  // start runs the steps again.
  if (std::string err = ExecuteSql("UPDATE sysconfig SET value = ? WHERE type = 0 AND ename = 'sys_check_sql'",
                                   {kSchemaVersion});
      !err.empty()) {
    return {err, 0};
  }
  ClearIsCacheValue("");
  ReloadSettings();
  return {};
}

}  // namespace

std::string UpgradeSqlStruct() {
  std::lock_guard lock(g_runMu);
  bool current = false;
  if (std::string err = CheckVersionRow(current); !err.empty()) return err;
  if (current) return "";
  return RunSteps().error;
}

SchemaUpdateResult UpdateSqlStructNow() {
  std::lock_guard lock(g_runMu);
  bool current = false;
  if (std::string err = CheckVersionRow(current); !err.empty()) return {err, 0};
  return RunSteps();
}

}  // namespace ZD
