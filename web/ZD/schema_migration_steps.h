#pragma once
// The steps of the schema migration (schema_migration.h) and the small
// helpers they share. Each step answers "" when it is done or has nothing to
// do, else the failure text that stops the migration.
#include <string>
#include <string_view>

namespace ZD::migration {

// True when the statement runs: a failure means a column or table is missing.
bool Probe(std::string_view sql);
// Runs alter when probe fails; "" or the database's error text.
std::string AddColumnIfMissing(std::string_view probe, std::string_view alter);

struct TableOutcome {
  std::string error;
  bool created = false;  // the table did not exist and was created now
};
// Creates the table from ddl when the probe "id = 1" fails and the table is
// really absent; a table that exists is never touched. error is prefix + the
// database's error text.
TableOutcome CreateTableIfMissing(const std::string& table, std::string_view ddl, std::string_view prefix);

// The compact JSON of a menu entry's value.
std::string MenuValue(const std::string& area, const std::string& target, const std::string& url);
// Inserts a menu row with empty config; "" or the database's error text.
std::string InsertMenuRow(const std::string& name, const std::string& ename, const std::string& value,
                          const std::string& remark, int type, int status, int sort, const std::string& subid,
                          int main);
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
