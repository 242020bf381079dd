#pragma once
// Brings an existing database to structure version "1.3.3": adds the columns
// and tables later versions need, moves old data into them and adds or
// rewrites a few menu, theme and access-control settings rows.
//
// Every step is guarded by a probe or a condition on the data, so a step whose
// change is present does nothing. The version is written only after every step
// succeeded: a failure leaves the old version and the next start runs the
// steps again.
#include <functional>
#include <string>

namespace ZD {

// The structure version this program needs.
inline constexpr char kSchemaVersion[] = "1.3.3";

// "" on success, else the failure text (the database's error text, or a
// step's prefix followed by it). Runs at start-up, before requests are served.
std::string UpgradeSqlStruct();

// Called before each numbered step (1 to 26) with its number; a non-empty
// answer stops the migration with that text, as a failing step would. Lets
// tests interrupt a migration; pass nullptr to remove it.
using MigrationStepHook = std::function<std::string(int step)>;
void SetMigrationStepHook(MigrationStepHook hook);

}  // namespace ZD
