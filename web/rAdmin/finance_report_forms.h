#pragma once
// The console's statistics reports (report) and payment log (paylog).
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// r = user, finance, service or product: the report page, or with at= the
// refresh or figures the page asks for (see report_figures.h).
std::string ReportForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);
// The completed money-journal rows with filters; POST at=del deletes every
// row of one order number (see paylog_delete.h).
std::string PaylogForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
