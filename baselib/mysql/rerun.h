#pragma once
// Running work again after conflicts with other writers, within the
// re-run budget of the pool (internal to the package).
#include <functional>
#include <string>
#include <string_view>

#include "baselib/mysql/pool.h"

namespace baselib::mysql {

struct Attempt {
  std::string error;
  bool conflict = false;  // rolled back whole by the server: worth running again
};

// Runs attempt until it ends without a conflict, pausing a random, growing
// while between runs. When the next pause would end past the budget the
// last conflict is logged (what names the work and the server's text) and
// kDatabaseBusy returned.
std::string RunWithinBudget(const Pool& pool, std::string_view what, const std::function<Attempt()>& attempt);

// The text a caller gets for a failure of the database itself (a server
// that cannot be reached, a lost connection): the server's own message
// goes to the log with what names the work.
std::string Unavailable(std::string_view what, const std::string& serverText);

}  // namespace baselib::mysql
