#pragma once
// The system settings (rows of sysconfig with type 0), read through the
// value cache: one miss loads them all.
#include <string>

namespace ZD {

// The value of the system setting ename; empty when there is none, it is
// empty, or the table cannot be read. A name that is not cached reloads every
// system setting; ReadConfig("update") is called for exactly that.
// Concurrent callers see the settings before or after a reload, never a
// reload half done.
std::string ReadConfig(const std::string& ename);

// The setting as the cache holds it; "" when it is not cached. Never reads
// the database, so it may be called where nothing may wait.
std::string ReadConfigCached(const std::string& ename);

}  // namespace ZD
