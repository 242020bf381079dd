#pragma once
// The console's system-log pages: the data clean-up (clear), the deleted
// services log (dellog) and the operation log (log). Each is a console form:
// it returns its page for the console shell to frame, or writes the reply
// of its action itself.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// GET: the clean-up page. POST at=del: prunes the chosen tables (see
// clear_rules.h) and writes the reply.
std::string ClearForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);
// The deleted-services log (table dellogs); POST at=del deletes one row.
std::string DellogForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);
// The operation log (table logs); POST at=del deletes one row.
std::string LogForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
