#pragma once
// The support desk's three feature settings records, saved from the ticket
// list page: the ticket settings, the departments and the quick replies.
// Each save replaces the record's whole JSON object with what the body
// holds (the query string is not read); a missing record stays missing.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// support_ticket_setting: every body field with its first value, members
// sorted by name.
std::string SaveTicketSettings(ResponseWriter& w, Request& r);
// support_department: every body field, a repeated one as its values
// joined with "," in the order posted.
std::string SaveDepartments(ResponseWriter& w, Request& r);
// support_quickreply: title_<n> -> content_<n>, in the ascending order of n.
std::string SaveQuickReplies(ResponseWriter& w, Request& r);

// The quick-reply object of a body (exposed for its tests): names may
// repeat, so it is written member by member.
std::string QuickReplyJson(const Request& r);

}  // namespace rAdmin
