#pragma once
// Brings an existing database to structure version "1.3.3": adds the columns
// and tables later versions need, moves old data into them and adds or
// rewrites a few menu, theme and access-control settings rows.
//
// Every step is guarded by a probe or a condition on the data, so a step whose
// change is present does nothing, and each step completes what an earlier,
// interrupted run of it left missing: rows are found by their natural key
// (a menu entry by its address, a news group by its id), and a step that
// creates a table or column and then fills rows notes that it owes the rows
// before the change and clears the note with the last of them. The version
// is written only after every step succeeded: a failure anywhere leaves the
// old version, and the next start runs the steps again to the full result.
#include <functional>
#include <string>

namespace ZD {

// The structure version this program needs.
inline constexpr char kSchemaVersion[] = "1.3.3";

// "" on success, else the failure text (the database's error text, or a
// step's prefix followed by it). Runs at start-up, before requests are served.
std::string UpgradeSqlStruct();

// The console's update on request: the same steps, all of them whatever
// version is stored (each finds for itself what is missing), and the
// version written last. error is "" on success, else the failure text as
// UpgradeSqlStruct gives it; failedStep is the number of the step that
// failed (0 when the run failed before the steps or succeeded).
struct SchemaUpdateResult {
  std::string error;
  int failedStep = 0;
};
SchemaUpdateResult UpdateSqlStructNow();

// Called before each numbered step (1 to 27) with its number and write 0,
// and before each write of a step (a statement or a transaction) with the
// step's number and the write's place in it (1, 2, ...). A non-empty answer
// stops the migration with that text, as a failing statement would, without
// running that write. Lets tests interrupt a migration anywhere; pass
// nullptr to remove it.
// Widens the ticket note column where an earlier version left it short. A
// step of the migration; start-up runs it too, for a database that already
// holds the current version but was made with the short column.
std::string WidenTicketNotes();

using MigrationStepHook = std::function<std::string(int step, int write)>;
void SetMigrationStepHook(MigrationStepHook hook);

}  // namespace ZD
