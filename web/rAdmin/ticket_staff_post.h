#pragma once
// A staff post (a reply, a new thread, an edit of a post) from either ticket
// page of the console. The console writes no ticket row itself: the post
// goes to the client area's one ticket writer, marked as staff's, so that a
// thread reads alike from both sides.
#include <string>

#include "web/rAdmin/console.h"

namespace rAdmin {

// Builds the writer's map from the request (uid is the signed-in
// administrator), stores the post through rUser::Actions "saveticket" and
// writes its answer ("0" or "-1|" and the reason), which it also returns.
// Only a form behind the dispatcher's administrator and `ticket` checks
// calls it: the map it hands on takes the staff path.
std::string StaffTicketPost(const std::string& uid, ResponseWriter& w, Request& r);

}  // namespace rAdmin
