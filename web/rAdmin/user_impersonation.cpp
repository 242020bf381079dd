// at=login2: the administrator's browser signs in as a user. zduss becomes
// the user's session; zdlus keeps a sealed note of the administrator, with
// which the client area signs the administrator back in.
#include <string>
#include <vector>

#include "baselib/common/text_basics.h"
#include "baselib/mysql/mysql.h"
#include "baselib/network/remote_ip.h"
#include "web/ZD/login_cookie.h"
#include "web/rAdmin/group_rights.h"
#include "web/rAdmin/user_actions.h"

namespace rAdmin {

std::string SignInAsUser(const std::string& uid, ResponseWriter& w, Request& r) {
  // When the session no longer decodes, GetUCS has signed the browser out
  // already: nothing more to do.
  std::vector<std::string> admin = baselib::common::SplitText(ZD::GetUCS(w, r, "zduss", 0), '.');
  if (admin.size() != 4) return "";
  const std::string userid = Id(r, "userid");
  auto target = baselib::mysql::ExecuteSqlRs(
      "SELECT u.username, COALESCE((SELECT t.uttype FROM usertype t WHERE t.utype = u.utype ORDER BY t.id LIMIT 1), 0) "
      "AS kind FROM users u WHERE u.id = ?",
      {userid});
  if (!target.error.empty()) return ReplyError(w, target.error);
  if (target.rows.empty()) return ReplyError(w, kInvalidUserId);
  auto& user = target.rows.front();
  // Another administrator's session would carry that administrator's
  // rights: only an administrator who holds every right may take it.
  if (user["kind"] == "10") {
    const ZD::AdminRight every = HoldsEveryRight(w, r, uid);
    if (!every.error.empty()) return ReplyError(w, every.error);
    if (!every.allowed) return ReplyError(w, kNoRightsText);
  }
  const std::string address = baselib::network::RemoteIp(r);
  std::string zduss = ZD::GetCookie_USS(w, r, "zduss",
                                        {{"cookieType", "user"},
                                         {"userid", userid},
                                         {"username", user["username"]},
                                         {"domain", r.host},
                                         {"userip", address},
                                         {"serverip", ""},
                                         {"usertype", user["kind"]}});
  ZD::SetLoginCookie(w, "zduss", zduss);
  ZD::SetLoginCookie(w, "zdlus", ZD::MakeImpersonationCookie(userid, admin[0], admin[1], admin[2], address));
  return Reply(w, "0");
}

}  // namespace rAdmin
