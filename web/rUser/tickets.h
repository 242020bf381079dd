#pragma once
// Support tickets: the one store operation that writes every post (a
// customer's from the client pages, staff's from the console through
// Actions "saveticket"), and the client's list and thread pages.
#include <map>
#include <string>

#include "baselib/http/request.h"
#include "baselib/http/response.h"

namespace rUser {

// Stores a new thread, a reply or (staff only) an edit of a post and
// answers "0" or "-1|" and the reason. Only map isadmin "true" takes the
// staff path (ticketid, status, type, email, submittername and adminuserid
// read); anything else is a customer's post, which the ticket captcha may
// guard. A reply's subid must name a thread head of the same user. The
// unread counter (is_msg_<id>) of the thread's owner (staff post) or of the
// department's staff member (customer post) rises once the post is stored.
std::string Saveticket(baselib::http::ResponseWriter& w, baselib::http::Request& r,
                       const std::map<std::string, std::string>& map);

// c=myticket: the signed-in client's threads (form status: "0" or none the
// open ones, another number that status; page), which also clears the
// client's unread counter; POST at=save stores a new thread or a reply and
// writes the store's answer. action is the dispatcher's word for the pager.
std::string MyticketForm(baselib::http::ResponseWriter& w, baselib::http::Request& r, const std::string& action);

// c=myviewticket&id=<thread>: one of the client's threads with its replies;
// POST at=setstatus closes the thread id (status 4) and writes "0".
std::string Myviewticket(baselib::http::ResponseWriter& w, baselib::http::Request& r);

}  // namespace rUser
