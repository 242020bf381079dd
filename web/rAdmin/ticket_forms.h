#pragma once
// The staff side of the support tickets: the ticket list with its bulk
// actions and the desk's settings (console word `ticket`), and one thread
// with its replies (`viewticket`). Both sit behind the right key `ticket`.
#include <string>
#include <vector>

#include "web/rAdmin/console.h"

namespace rAdmin {

// List page (any method but POST); POST at=edit (staff post), status, del,
// ticketsetting, department, quickreply.
std::string TicketForm(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// Thread page of `id` (any method but POST); POST at=save: dt "note" or
// "content" edits the post `id`, any other dt is a staff post.
std::string ViewTicket(const std::string& c, const std::string& uid, ResponseWriter& w, Request& r);

// The post ids of a bulk action: every value of `ids` (body and query);
// one value alone is a comma-separated list. Members that are not whole
// numbers are dropped.
std::vector<std::string> TicketIds(const Request& r);

}  // namespace rAdmin
