#include "web/rAdmin/ticket_staff_post.h"

#include <map>

#include "baselib/mysql/mysql.h"
#include "web/rUser/action.h"

namespace rAdmin {

std::string StaffTicketPost(const std::string& uid, ResponseWriter& w, Request& r) {
  // Values go in as posted: the writer sanitises (and cuts) each one once,
  // as it does for a customer's post; sanitising here too would escape the
  // text twice.
  const std::map<std::string, std::string> map{
      {"isadmin", "true"},
      {"adminuserid", uid},
      {"username", baselib::mysql::SingleValue("SELECT username FROM users WHERE id = ?", {uid})},
      {"ticketid", r.FormValue("ticketid")},
      {"userid", r.FormValue("userid")},
      {"serviceid", r.FormValue("serviceid")},
      {"department", r.FormValue("department")},
      {"subid", r.FormValue("subid")},
      {"content", r.FormValue("content")},
      {"title", r.FormValue("title")},
      {"email", r.FormValue("email")},
      {"status", r.FormValue("status")},
      {"type", r.FormValue("type")},
      {"submittername", r.FormValue("submittername")},
      {"vcode_graph", r.FormValue("vcode_graph")},
  };
  return Reply(w, rUser::Actions(w, r, "saveticket", map));
}

}  // namespace rAdmin
