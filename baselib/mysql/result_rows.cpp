/*
 * Turns a server result set into the package's own row shapes. ReadRows copies the cells out and
 * frees the result; RowMaps then moves the texts out of that table, so its values are spent
 * afterwards.
 */
#include "baselib/mysql/result_rows.h"

#include "baselib/mysql/value_text.h"

namespace baselib::mysql {
namespace {

bool IsDateField(enum_field_types t) {
  return t == MYSQL_TYPE_DATE || t == MYSQL_TYPE_NEWDATE || t == MYSQL_TYPE_DATETIME ||
         t == MYSQL_TYPE_TIMESTAMP || t == MYSQL_TYPE_DATETIME2 || t == MYSQL_TYPE_TIMESTAMP2;
}

}  // namespace

void ReadRows(MYSQL_RES* res, Table& table) {
  unsigned int nfields = mysql_num_fields(res);
  MYSQL_FIELD* fields = mysql_fetch_fields(res);
  std::vector<bool> isDate(nfields);
  for (unsigned int i = 0; i < nfields; ++i) {
    table.columns.emplace_back(fields[i].name, fields[i].name_length);
    isDate[i] = IsDateField(fields[i].type);
  }
  while (MYSQL_ROW row = mysql_fetch_row(res)) {
    unsigned long* lengths = mysql_fetch_lengths(res);
    std::vector<std::optional<std::string>> values(nfields);
    for (unsigned int i = 0; i < nfields; ++i) {
      // A null cell pointer is SQL NULL: the optional stays empty, distinct from an empty text.
      if (!row[i]) continue;
      // Built from the reported length, since a value may itself contain zero bytes.
      std::string v(row[i], lengths[i]);
      values[i] = isDate[i] ? DateTimeToRfc3339(v) : std::move(v);
    }
    table.rows.push_back(std::move(values));
  }
  mysql_free_result(res);
}

Rows RowMaps(Table& table) {
  Rows rows;
  rows.reserve(table.rows.size());
  for (auto& row : table.rows) {
    Row r;
    for (size_t i = 0; i < row.size(); ++i) r[table.columns[i]] = row[i] ? std::move(*row[i]) : std::string();
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace baselib::mysql
