#pragma once
// Reading a result set into the package's row shapes (internal to the package).
#include <mysql.h>

#include "baselib/mysql/mysql.h"

namespace baselib::mysql {

// Every row of a result into the table, in column order with NULL flags;
// dates in RFC 3339 form. Frees the result.
void ReadRows(MYSQL_RES* res, Table& table);

// The table's rows as row maps: NULL reads as "", and of two columns of one
// name the later one's value stays.
Rows RowMaps(Table& table);

}  // namespace baselib::mysql
