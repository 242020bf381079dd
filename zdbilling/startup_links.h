#pragma once
// What start-up takes from other packages of the program, in one place:
// the configuration getters, the local address, the local time text and the
// schema migration. Until those packages land, the stand-ins here read
// conf/app.conf directly and the migration is a hook that does nothing.
#include <functional>
#include <string>

namespace zdbilling {

// [section] key of conf/app.conf in the working directory, read anew; "" when
// the file, section or key is missing.
std::string AppConfValue(const std::string& section, const std::string& key);
// "1" when [listen] ssl is exactly "1", else "0".
std::string SslSetting();
// The host's first non-loopback IPv4 address, or "localhost".
std::string LocalIpv4();
// Now as "YYYY-MM-DD hh:mm:ss" in local time.
std::string LocalTimeText();

// The schema migration: returns "" or its error text. Without a migration
// installed it does nothing.
using SchemaUpgrade = std::function<std::string()>;
void SetSchemaUpgrade(SchemaUpgrade upgrade);
std::string RunSchemaUpgrade();

}  // namespace zdbilling
