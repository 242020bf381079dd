#pragma once
// The steps of the schema migration (schema_migration.h) and the small
// helpers they share. Each step answers "" when it is done or has nothing to
// do, else the failure text that stops the migration.
#include <functional>
#include <string>
#include <string_view>

#include "baselib/mysql/mysql.h"

namespace ZD::migration {

// Every write of a step goes through one of these two: each is a point
// where the test hook may stop the migration (SetMigrationStepHook). ""
// or the failure text.
std::string Write(std::string_view sql, const baselib::mysql::Params& params = {});
std::string WriteTransaction(const std::function<std::string(baselib::mysql::Tx&)>& body);

// True when the statement runs: a failure means a column or table is missing.
bool Probe(std::string_view sql);
// Runs alter when probe fails; "" or the database's error text.
std::string AddColumnIfMissing(std::string_view probe, std::string_view alter);

// A step that makes a table or column and then fills rows belonging to it
// notes, before the change, that it owes those rows; the note is cleared in
// the transaction that adds the last of them. So a run interrupted between
// the change and the rows is completed by the next run, while a table that
// was there before the migration (and so never owed anything) is left as
// it is. The note lives in the config of the version rows.
bool RowsOwed(int step);
std::string OweRows(int step);
std::string PayRows(baselib::mysql::Tx& tx, int step);

struct Owing {
  std::string error;
  bool owed = false;  // the rows are still to add: the change was made now or by an interrupted run
};
// Runs change unless present, noting before it that step owes rows.
Owing ChangeOwingRows(int step, bool present, const std::function<std::string()>& change);

// Creates the table from ddl when the probe "id = 1" fails and the table is
// really absent, noting first that step owes its rows (step 0: it has none);
// a table that exists is never touched. error is prefix + the database's
// error text.
Owing CreateTableIfMissing(const std::string& table, std::string_view ddl, std::string_view prefix, int step = 0);

// The compact JSON of a menu entry's value.
std::string MenuValue(const std::string& area, const std::string& target, const std::string& url);

// A menu row with empty config. Its natural key: its type and its url.
struct MenuRow {
  std::string name;
  std::string ename;
  std::string area;
  std::string url;
  std::string remark;
  int type = 0;
  int status = 0;
  int sort = 0;
  std::string subid;
  int main = 0;
};
// Inserts the row (target "_self") unless a row of its type already links
// its url; "" or the database's error text.
std::string InsertMenuRowOnce(baselib::mysql::Tx& tx, const MenuRow& row);
// The subid of the first (lowest id) menu row of the type whose value
// contains urlPart; "" when there is none.
std::string FirstMenuSubid(int type, const std::string& urlPart);

// Column and table steps.
std::string AddServicesSsname();         // 1
std::string AddServicesAsid();           // 3
std::string AddProductModuleColumns();   // 4
std::string AddUsersCertifiStatus();     // 6
std::string CreateUserCertifi();         // 7
std::string AddServicesSsip();           // 8
std::string AddServicesSsips();          // 9
std::string AddServicesSsos();           // 10
std::string CreateNewType();             // 15
std::string CreateDelLogs();             // 16
std::string AddDelLogsPid();             // 17
std::string CreateGiftCard();            // 21
std::string CreateCheckLogin();          // 24
std::string AddProductsPtid();           // 25
std::string WidenTicketNotes();          // 27

// Data steps.
std::string RebuildDefaultModuleConfigs();  // 2
std::string FillProductModuleNames();       // 5
std::string CopyServiceAddresses();         // 11
std::string PointRealnameMenuToModules();   // 12
std::string AddHistoryMenu();               // 13
std::string SplitFinanceMenu();             // 14
std::string SplitThemePaths();              // 19
std::string MoveBackendThemes();            // 20
std::string AddVcodeSessionTimeout();       // 22
std::string AddLoginErrorLimits();          // 23
std::string RecountUserServices();          // 26

}  // namespace ZD::migration
