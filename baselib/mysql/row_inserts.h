#pragma once
// Many single-row inserts written as few multi-row ones: a long batch (a
// notice to every client) then costs a handful of round trips, while no
// statement grows past what the server accepts in one packet.
#include <cstddef>
#include <vector>

#include "baselib/mysql/param.h"

namespace baselib::mysql {

// The statements with every run of inserts of the same text
// ("INSERT INTO t (...) VALUES (?, ...)") joined into inserts of at most
// maxRows rows whose bound values take at most about maxBytes once quoted.
// A row larger than that alone stays a statement of its own; statements of
// any other form pass unchanged. The order of the rows is kept.
std::vector<Statement> JoinRowInserts(const std::vector<Statement>& statements, size_t maxBytes, size_t maxRows);

}  // namespace baselib::mysql
