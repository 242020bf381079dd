#pragma once
// The console's statistics reports (report) and payment log (paylog).
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rAdmin {

// r = user, finance, service or product: the report page, or with at= the
// refresh or figures the page asks for (see report_figures.h).
std::string ReportForm(const std::string& c, const std::string& userId, baselib::http::ResponseWriter& w,
                       baselib::http::Request& r);
// The completed money-journal rows with filters; POST at=del deletes every
// row of one order number (see paylog_delete.h).
std::string PaylogForm(const std::string& c, const std::string& userId, baselib::http::ResponseWriter& w,
                       baselib::http::Request& r);

}  // namespace rAdmin
