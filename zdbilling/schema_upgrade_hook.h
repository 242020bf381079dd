#pragma once
// Start-up runs the schema migration through this hook; the migration
// installs itself here. Without one installed, start-up migrates nothing.
#include <functional>
#include <string>

namespace zdbilling {

// The migration: returns "" or its error text.
using SchemaUpgrade = std::function<std::string()>;
void SetSchemaUpgrade(SchemaUpgrade upgrade);
// Runs the installed migration ("" when there is none).
std::string RunSchemaUpgrade();

}  // namespace zdbilling
