#pragma once
// What every data action knows of its caller, and the small helpers the
// action files share.
#include <string>

#include "baselib/common/text_basics.h"
#include "baselib/http/request.h"
#include "baselib/http/response.h"
#include "baselib/mysql/mysql.h"
#include "web/ZD/admin_check.h"

namespace Ajax {

using baselib::common::SplitText;

struct Caller {
  std::string userId = "0";  // "0": nobody signed in
  bool isAdmin = false;      // holds an administrator session
  bool adminMode = false;    // asks for the console's view
  bool isAgent = false;      // user type "1"
  std::string id = "0";      // a number, else "0"
  std::string p1;
  std::string p2;
  baselib::http::ResponseWriter* w = nullptr;
  baselib::http::Request* r = nullptr;

  bool IsVisitor() const { return userId.empty() || userId == "0"; }
  // Whether the administrator holds the console right (page word) that the
  // data belongs to; never allowed for a caller without an administrator
  // session. Rights that cannot be read are refused with the database's
  // error, which the action answers ("-1|" + error) instead of no data.
  ZD::AdminRight Right(const std::string& right) const;
};

// The request-number test ("^[+-]?\d*[.]?\d*$", not empty).
bool IsNumber(const std::string& text);

// The rows as the JSON array text of the pages ("" when none). A query that
// fails answers "-1|" + the database's error: an empty list would tell the
// page that there is nothing.
std::string RowsJson(const std::string& sql, const baselib::mysql::Params& params = {});

}  // namespace Ajax
