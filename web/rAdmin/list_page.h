#pragma once
// The console's list page: 10 rows a page of one table under a condition,
// with the record and page counts and the pager filled into a section.
#include <functional>
#include <string>

#include "baselib/http/request.h"
#include "baselib/mysql/mysql.h"

namespace rAdmin {

struct ListSpec {
  std::string tpFile;   // template file, e.g. "admin_system"
  std::string section;  // its section
  std::string table;
  std::string columns;             // the columns the rows read
  std::string condition = "1=1";   // with "?" for params
  baselib::mysql::Params params;
  std::string order = "id DESC";
  std::string pager;               // the pager's URL pattern with "$page"
  std::function<std::string(baselib::mysql::Row&)> row;  // one <tr>
};

// The filled section; "-1|" + the error when the rows cannot be read. The
// requested page is the request's `page`, held between 1 and the last page.
std::string ListPage(const ListSpec& spec, const baselib::http::Request& r);

// A filter value that must be a number: the sanitised text when the posted
// value is one, else fallback.
std::string NumberOr(const baselib::http::Request& r, const char* name, const std::string& fallback = "0");

}  // namespace rAdmin
