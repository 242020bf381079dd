#pragma once
// The system settings (rows of sysconfig with type 0), read through the
// value cache: one miss loads them all.
#include <string>

#include "baselib/mysql/mysql.h"

namespace ZD {

// The value of the system setting ename, or the database's error when the
// settings had to be loaded and could not be read (a setting that is absent
// or empty is "" with no error). Callers whose answer would change money,
// rights or safety when a setting reads as "off" use this one, and answer
// the error.
// Absent and empty settings are cached too, so asking for one does not
// reload the table; a name that is not cached reloads every system setting.
// Concurrent callers see the settings before or after a reload, never a
// reload half done.
baselib::mysql::TextResult ReadConfigChecked(const std::string& ename);

// As ReadConfigChecked, with "" when the table cannot be read: for what is
// only shown (a site name, a theme path).
std::string ReadConfig(const std::string& ename);

// The notification switches (the setting "notification") for the notices of
// an action that goes on whatever they say: a sign-in, a registration, a
// booked order or renewal. When they cannot be read the action is not
// held back, but the log says that the notices of occasion may be lost,
// with the database's error; "" is answered then (no notice queued).
std::string ReadNotificationSwitches(const std::string& occasion);

// Loads every system setting into the cache again, after the table was
// written; returns the database's error. ReadConfig("update") does the same
// (no setting is called so).
std::string ReloadSettings();

// The setting as the cache holds it; "" when it is not cached. Never reads
// the database, so it may be called where nothing may wait.
std::string ReadConfigCached(const std::string& ename);

}  // namespace ZD
